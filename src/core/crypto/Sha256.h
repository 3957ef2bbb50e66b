#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::core {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// Lowercase hexadecimal SHA-256 of `data` (64 characters).
std::string sha256Hex(std::string_view data);
// Constant-time equality of two byte strings of any length (length is not secret).
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace velmo::core
