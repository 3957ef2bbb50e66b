/*
 * Appends two digits per byte, looked up in a sixteen-character table.
 */
#include "core/text/Hex.h"

namespace velmo::core::text {

void appendHex(std::string& out, std::uint8_t byte, HexDigits digits) {
    const char* set = digits == HexDigits::lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    // The high nibble comes first: 0xA7 gives "a7" in lower case.
    out.push_back(set[byte >> 4]);
    out.push_back(set[byte & 0xF]);
}

std::string hexEncoded(std::span<const std::uint8_t> bytes, HexDigits digits) {
    std::string out;
    // Exactly two characters per byte, so the loop never reallocates.
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) appendHex(out, byte, digits);
    return out;
}

}  // namespace velmo::core::text
