/*
 * Checks the UTF-8 helpers through case tables: validation and repair with replacement characters,
 * decoding one character from the front or the back, cutting a prefix at character boundaries,
 * counting user-perceived characters against scalar values, and trimming named spaces. Each row
 * runs every helper it lists, and SCOPED_TRACE names the row in a failure.
 */
#include "core/text/UTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmo::core::text;

namespace {
// R is the encoded replacement character, built once so expected strings can be joined from it.
const std::string R(kReplacementCharacter);
}

// One table for reading: each case gives the input, whether it is valid, what it reads as with
// replacement, and what it reads as when an unfinished last character is dropped.
TEST(UTF8, DecodingValidationAndReplacement) {
    struct Case {
        const char* name;
        std::string in;
        bool valid;
        std::string replaced;
        // Differs from replaced only when the input ends inside a character that more bytes could
        // still finish.
        std::string dropped;
    };
    // A valid start cut short by a wrong byte gives one R and the wrong byte is read again; a byte
    // that can start nothing valid gets its own R, so the overlong, surrogate and too-large forms
    // give one R per byte.
    const std::vector<Case> cases = {
        {"empty", "", true, "", ""},
        {"ascii", "plain", true, "plain", "plain"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"bytes that never lead", "\xFF\xFE", false, R + R, R + R},
        {"stray continuation byte", "a\x80z", false, "a" + R + "z", "a" + R + "z"},
        {"overlong two-byte form", "\xC0\xAF", false, R + R, R + R},
        {"overlong three-byte form", "\xE0\x80\xAF", false, R + R + R, R + R + R},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF", false, R + R + R + R, R + R + R + R},
        {"surrogate", "\xED\xA0\x80", false, R + R + R, R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R, R + R + R + R},
        {"last scalar value", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"truncated in the middle: one replacement, next byte read again", "\xE2\x9Cx", false, R + "x",
         R + "x"},
        {"truncated at the end", "ok\xE2\x9C", false, "ok" + R, "ok"},
        {"truncated four-byte at the end", "ok\xF0\x9F\x98", false, "ok" + R, "ok"},
        {"invalid second byte at the end is not a cut", "ok\xE0\x80", false, "ok" + R + R, "ok" + R + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUTF8(c.in), c.valid);
        EXPECT_EQ(toValidUTF8(c.in), c.replaced);
        EXPECT_EQ(toValidUTF8(c.in, UnfinishedEnd::drop), c.dropped);
        // Whatever the input, the repaired text must pass validation.
        EXPECT_TRUE(isValidUTF8(toValidUTF8(c.in)));
    }
}

TEST(UTF8, DecodesCharactersFromEitherEnd) {
    // The trailing ! shows decoding stops after the first character: length 3, not the whole text.
    const auto first = decodeCharacter("\xE2\x82\xAC!");
    EXPECT_TRUE(first.valid);
    EXPECT_EQ(first.codePoint, U'\u20AC');
    EXPECT_EQ(first.length, 3u);

    // A character cut at the end is reported as truncated, with the length of the bytes it has.
    const auto cut = decodeCharacter("\xF0\x9F\x98");
    EXPECT_FALSE(cut.valid);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.length, 3u);

    const auto last = decodeLastCharacter("a\xF0\x9F\x98\x80");
    EXPECT_TRUE(last.valid);
    EXPECT_EQ(last.codePoint, U'\U0001F600');
    EXPECT_EQ(last.length, 4u);

    // A stray continuation byte at the end is invalid and takes just one byte, leaving the a
    // before it alone.
    const auto badLast = decodeLastCharacter("a\x80");
    EXPECT_FALSE(badLast.valid);
    EXPECT_EQ(badLast.length, 1u);
    EXPECT_EQ(decodeCharacter("").length, 0u);
}

TEST(UTF8, PrefixNeverSplitsACharacter) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // max counts bytes: a character that would cross the limit is left out whole, while bytes that
    // are not UTF-8 are cut right at the limit.
    const std::vector<Case> cases = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\xE2\x82\xAC", 3, "a"},              // the euro sign would be cut
        {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},  // it fits
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xF0\x9F\x98\x80"},
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // not UTF-8: cut where it stands
    };
    for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.in, c.max), c.out) << c.in << " / " << c.max;
}

// User-perceived characters (countCharacters) and Unicode scalar values (countScalarValues).
TEST(UTF8, CountsUserPerceivedCharactersAndScalarValues) {
    struct Case {
        const char* text;
        std::size_t count;
        std::size_t scalarValues;
    };
    // count follows user-perceived characters, so CR LF, a combining accent, a skin tone, a ZWJ
    // family and each flag pair count once; scalarValues counts each code point.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"a\r\nb", 3, 4},
        {"e\xCC\x81", 1, 2},                                   // e with a combining acute accent
        {"\U0001F44D\U0001F3FD", 1, 2},                        // thumbs up with a skin tone
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, 5},  // family joined by ZWJ
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2, 4},    // two flags
        {"\u2764\uFE0F", 1, 2},                                // heart with variation selector
        {"\xE2\x82\xAC\xC3\xA9", 2, 2},                        // three- and two-byte characters
        {"\xff\xfe", 2, 2},                                    // each ill-formed subpart counts once
        {"\xE2\x82x", 2, 2},                                   // a cut-off character counts once
        {"\x80\x80", 2, 0},                                    // stray continuation bytes are no scalar value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countCharacters(c.text), c.count) << c.text;
        EXPECT_EQ(countScalarValues(c.text), c.scalarValues) << c.text;
    }
}

TEST(UTF8, TrimsOnlyTheNamedSpaces) {
    struct Case {
        const char* name;
        std::string in;
        std::string horizontal;  // trimHorizontalSpace
        std::string white;       // trimWhiteSpaceAndNewlines
    };
    // horizontal trims spaces that are not line breaks, no-break and ideographic space included;
    // white also trims line breaks and the line separator.
    const std::vector<Case> cases = {
        {"tabs and spaces", " \tkey\t ", "key", "key"},
        {"no-break and ideographic spaces", "\xC2\xA0key\xE3\x80\x80", "key", "key"},
        {"line breaks only go with white space", "\nkey\r\n", "\nkey\r\n", "key"},
        {"line separator", "\xE2\x80\xA8key", "\xE2\x80\xA8key", "key"},
        {"inner spaces stay", " a b ", "a b", "a b"},
        {"an overlong space is not a space", "\xC0\xA0key", "\xC0\xA0key", "\xC0\xA0key"},
        {"all space", " \t ", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimHorizontalSpace(c.in), c.horizontal);
        EXPECT_EQ(trimWhiteSpaceAndNewlines(c.in), c.white);
    }
}
