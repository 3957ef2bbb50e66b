/*
 * Checks ASCII-only text helpers: case-insensitive comparison and prefix test, case mapping that
 * leaves other bytes as they are, trimming of spaces, tabs and line ends, and byte classes checked
 * over all 256 values.
 */
#include "core/text/ASCII.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmo::core::text;

TEST(ASCII, ComparesIgnoringCaseOnlyForASCIILetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Content-Type", "content-type", true},
        {"BEARER", "bearer", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, compared as bytes
        {"[", "{", false},                // 0x5B and 0x7B differ only in the case bit
    };
    for (const auto& c : cases) EXPECT_EQ(equalsIgnoringASCIICase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_TRUE(startsWithIgnoringASCIICase("Bearer abc", "bearer "));
    // A text shorter than the prefix is never a match.
    EXPECT_FALSE(startsWithIgnoringASCIICase("Bear", "bearer "));
    EXPECT_EQ(asciiLowercased("MiXeD-\xC3\x89"), "mixed-\xC3\x89");
    EXPECT_EQ(asciiUppercased("abc-9f"), "ABC-9F");
}

TEST(ASCII, TrimsSpacesTabsAndLineEnds) {
    EXPECT_EQ(trimSpacesAndTabs(" \t a b \t"), "a b");
    EXPECT_EQ(trimSpacesAndTabs("\na\n"), "\na\n");
    EXPECT_EQ(trimSpacesAndLineEnd(" value \r\n"), "value");
    // A line end is trimmed only at the back, so a leading CR LF stays.
    EXPECT_EQ(trimSpacesAndLineEnd("\r\nvalue"), "\r\nvalue");
    EXPECT_EQ(trimSpacesAndTabs("   "), "");
}

TEST(ASCII, ClassesBytesInASCIIOnly) {
    std::string digits, letters, hex;
    // Every byte value from 0 to 255 goes through each class, so a class that accepted a byte
    // above 127 would show up in the strings compared below.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (isASCIIDigit(c)) digits += c;
        if (isASCIIAlpha(c)) letters += c;
        if (isASCIIHexDigit(c)) hex += c;
        EXPECT_EQ(isASCIIAlphanumeric(c), isASCIIDigit(c) || isASCIIAlpha(c)) << b;
    }
    EXPECT_EQ(digits, "0123456789");
    EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(hex, "0123456789ABCDEFabcdef");
}
