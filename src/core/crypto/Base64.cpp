/*
 * Encodes bytes as padded standard Base64 and decodes that form strictly. Encoding packs each
 * three input bytes into a 24-bit number and cuts it into four 6-bit alphabet indices; a one- or
 * two-byte tail is padded with "==" or "=". Decoding reverses this through a 256-entry table built
 * at compile time from the same alphabet, so the two directions cannot disagree about it.
 */
#include "core/crypto/Base64.h"

#include <array>
#include <cstdint>

namespace velmo::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which the decoder rejects; '=' is also -1 but is
// handled before the lookup.
constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kReverse = makeReverse();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Exactly ceil(n / 3) * 4 characters: 5 bytes give 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Going through unsigned char keeps bytes of 0x80 and above from sign-extending into the high
    // bits of the 24-bit number.
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One tail byte fills the top 8 bits, and two sextets (6 + 2 bits) carry it; "M" (0x4D)
        // gives "TQ==".
        const std::uint32_t n = at(i) << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // An empty text passes this check and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only in the last two places of the last quantum.
                if (!last || k < 2) return std::nullopt;
                ++pad;
                // A pad counts as a zero sextet, so the three bytes stay at the same bit positions
                // when they are taken out below.
                n <<= 6;
                continue;
            }
            // A character after a pad in the same quantum, as in "AA=A", is rejected here.
            if (pad > 0) return std::nullopt;  // data after padding
            const auto v = kReverse[static_cast<unsigned char>(c)];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // No pad gives three bytes, one pad gives two, two pads give one.
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace velmo::core
