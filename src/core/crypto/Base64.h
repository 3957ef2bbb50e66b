#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::core {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Strict decoding of the standard form: the length must be a multiple of four, padding only at the
// end, no white space and no characters outside the alphabet. Anything else gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace velmo::core
