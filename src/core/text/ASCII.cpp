/*
 * Case-folding copies, case-blind comparisons and blank trimming built on the constexpr ASCII
 * classifiers of the header. Only the letters A–Z and a–z change case, so bytes of multi-byte
 * UTF-8 characters pass through untouched and results never depend on the locale.
 */
#include "core/text/ASCII.h"

#include <algorithm>

namespace velmo::core::text {

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string asciiUppercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // The size check comes first, so std::equal never reads past the end of b; two empty views
    // compare equal.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    // Only the first prefix.size() bytes of text are compared, so an empty prefix always matches.
    return text.size() >= prefix.size() && equalsIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimSpacesAndLineEnd(std::string_view s) {
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isSpaceOrTab(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace velmo::core::text
