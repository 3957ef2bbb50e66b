#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF. Ill-formed input is read with the standard's "maximal subpart" practice: each
// maximal ill-formed subpart stands for one U+FFFD, and the byte that broke a sequence is read
// again as the start of the next one.
namespace velmo::core::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct DecodedCharacter {
    char32_t codePoint = 0xFFFD;  // U+FFFD when not valid
    std::size_t length = 0;       // bytes consumed: the character, or the maximal ill-formed subpart
    bool valid = false;
    bool truncated = false;  // ill-formed only because `s` ends inside a well-formed beginning
};

// The character at the start of `s`; length 0 only for an empty `s`.
DecodedCharacter decodeCharacter(std::string_view s);

// The character that ends `s` (length 0 only for an empty `s`); an ill-formed end reads as one
// invalid byte.
DecodedCharacter decodeLastCharacter(std::string_view s);

bool isValidUTF8(std::string_view s);

// What to do with a well-formed but unfinished character at the very end of the input: replace it
// like any ill-formed subpart, or drop it (the input was cut there).
enum class UnfinishedEnd { replace, drop };

// Appends `s` with every maximal ill-formed subpart replaced by U+FFFD.
void appendValidUTF8(std::string& out, std::string_view s, UnfinishedEnd end = UnfinishedEnd::replace);
std::string toValidUTF8(std::string_view s, UnfinishedEnd end = UnfinishedEnd::replace);

// The longest prefix of at most `maxBytes` bytes that does not end inside a character. A run of
// more than three continuation bytes at the cut is not UTF-8 and is cut where it stands.
std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes);

// Unicode scalar values (code points) of UTF-8 text: the bytes that do not continue a character.
// Exact for valid text; an ill-formed byte counts as one value unless it is a stray continuation
// byte, which counts as none.
std::size_t countScalarValues(std::string_view s);

// User-perceived characters, the way a reader counts them: a CR LF pair, a base with its
// combining marks, variation selectors and emoji modifiers, a zero-width-joiner sequence of
// pictographs and a pair of regional indicators (a flag) each count once; an ill-formed subpart
// counts as one character.
std::size_t countCharacters(std::string_view s);

// Tab and the Unicode space separators (general category Zs); line breaks are not among them.
bool isHorizontalSpace(char32_t c);
// Unicode White_Space: the horizontal spaces above plus the line and paragraph breaks.
bool isWhiteSpaceOrNewline(char32_t c);

// `s` without the well-formed characters matching `isSpace` at either end.
std::string_view trimCharacters(std::string_view s, bool (*isSpace)(char32_t));
inline std::string_view trimHorizontalSpace(std::string_view s) {
    return trimCharacters(s, isHorizontalSpace);
}
inline std::string_view trimWhiteSpaceAndNewlines(std::string_view s) {
    return trimCharacters(s, isWhiteSpaceOrNewline);
}

}  // namespace velmo::core::text
