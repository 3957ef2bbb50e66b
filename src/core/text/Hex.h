#pragma once

#include <cstdint>
#include <span>
#include <string>

// Hexadecimal text of bytes: two digits per byte, the high half first.
namespace velmo::core::text {

enum class HexDigits { lowerCase, upperCase };

void appendHex(std::string& out, std::uint8_t byte, HexDigits digits = HexDigits::lowerCase);
std::string hexEncoded(std::span<const std::uint8_t> bytes, HexDigits digits = HexDigits::lowerCase);

}  // namespace velmo::core::text
