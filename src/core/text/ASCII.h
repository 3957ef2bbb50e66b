#pragma once

#include <string>
#include <string_view>

// ASCII-only text rules of the wire: header names, schemes and tokens compare without regard to
// case, and only the space and tab count as blanks. Bytes outside ASCII are left as they are. Unlike
// <cctype>, none of these follow the process locale (which the desktop takes from the environment),
// so a byte is classed the same way in every locale.
namespace velmo::core::text {

constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isASCIIAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isASCIIAlphanumeric(char c) {
    return isASCIIAlpha(c) || isASCIIDigit(c);
}
constexpr bool isASCIIHexDigit(char c) {
    return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::string asciiLowercased(std::string_view s);
std::string asciiUppercased(std::string_view s);

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

constexpr bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}
// Without spaces and tabs at either end.
std::string_view trimSpacesAndTabs(std::string_view s);
// Without spaces and tabs at the start, and spaces, tabs, CR and LF at the end (a header line as
// received, line end included).
std::string_view trimSpacesAndLineEnd(std::string_view s);

}  // namespace velmo::core::text
