/*
 * Strictly decodes UTF-8 and builds text helpers on that decoder. decodeCharacter checks one
 * character against the lead-byte rules of leadOf, rejecting overlong forms, surrogates and values
 * past U+10FFFF. For a bad sequence it reports how many bytes to skip, which lets every scanner
 * here move forward without stalling. decodeLastCharacter, isValidUTF8, appendValidUTF8,
 * countCharacters and trimCharacters all step through text with it. countCharacters estimates
 * visible characters by joining marks, CR LF, joiner sequences and flag pairs to what comes before
 * them.
 */
#include "core/text/UTF8.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace velmo::core::text {

namespace {

// The byte length of a character led by `b0` and the allowed range of its second byte; length 0
// for a byte that cannot lead a character.
struct Lead {
    // The default second-byte range, 0x80–0xBF, is the plain continuation range; leadOf narrows it
    // only for the leads E0, ED, F0 and F4.
    std::size_t length = 0;
    unsigned char secondMin = 0x80, secondMax = 0xBF;
};

Lead leadOf(unsigned char b0) {
    // The bytes C0, C1, F5–FF and the bare continuation bytes 80–BF all reach the final return
    // with length 0. C0 and C1 could only start overlong forms.
    if (b0 < 0x80) return {1};
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
    if (b0 == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
    if (b0 == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (b0 >= 0xE1 && b0 <= 0xEF) return {3};
    if (b0 == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
    if (b0 == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
    if (b0 >= 0xF1 && b0 <= 0xF3) return {4};
    return {};
}

bool inRanges(char32_t cp, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    for (const auto& [lo, hi] : ranges)
        if (cp >= lo && cp <= hi) return true;
    return false;
}

// Characters that extend the one before them: combining and spacing marks of the common scripts,
// Hangul vowel and final jamo, joiners, variation selectors, emoji modifiers and tags.
bool isExtending(char32_t cp) {
    // Nothing below U+0300 extends, so ASCII and Latin text skips the range scan.
    if (cp < 0x0300) return false;
    return inRanges(
        cp, {{0x0300, 0x036F},  {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
             {0x05C4, 0x05C5},  {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F},   {0x0670, 0x0670},
             {0x06D6, 0x06DC},  {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},   {0x0711, 0x0711},
             {0x0730, 0x074A},  {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0900, 0x0903},   {0x093A, 0x093C},
             {0x093E, 0x094F},  {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},   {0x09BC, 0x09BC},
             {0x09BE, 0x09CD},  {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A01, 0x0A03},   {0x0A3C, 0x0A51},
             {0x0A70, 0x0A71},  {0x0A75, 0x0A75}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC},   {0x0ABE, 0x0ACD},
             {0x0AE2, 0x0AE3},  {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B57},   {0x0B62, 0x0B63},
             {0x0B82, 0x0B82},  {0x0BBE, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04},   {0x0C3E, 0x0C56},
             {0x0C62, 0x0C63},  {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CD6},   {0x0CE2, 0x0CE3},
             {0x0D00, 0x0D03},  {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D4D}, {0x0D57, 0x0D57},   {0x0D62, 0x0D63},
             {0x0D81, 0x0D83},  {0x0DCA, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31},   {0x0E33, 0x0E3A},
             {0x0E47, 0x0E4E},  {0x0EB1, 0x0EB1}, {0x0EB3, 0x0EBC}, {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},
             {0x0F35, 0x0F35},  {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F},   {0x0F71, 0x0F84},
             {0x0F86, 0x0F87},  {0x0F8D, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102B, 0x103E},   {0x1056, 0x1059},
             {0x105E, 0x1060},  {0x1062, 0x1064}, {0x1067, 0x106D}, {0x1071, 0x1074},   {0x1082, 0x108D},
             {0x108F, 0x108F},  {0x109A, 0x109D}, {0x1160, 0x11FF}, {0x135D, 0x135F},   {0x1712, 0x1715},
             {0x17B4, 0x17D3},  {0x17DD, 0x17DD}, {0x180B, 0x180D}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
             {0x200C, 0x200D},  {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A},   {0xA66F, 0xA672},
             {0xA674, 0xA67D},  {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xD7B0, 0xD7FF},   {0xFB1E, 0xFB1E},
             {0xFE00, 0xFE0F},  {0xFE20, 0xFE2F}, {0xFF9E, 0xFF9F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F},
             {0xE0100, 0xE01EF}});
}

// Pictographs that a zero-width joiner glues to the emoji before them.
bool isPictographic(char32_t cp) {
    return inRanges(cp, {{0x00A9, 0x00A9},
                         {0x00AE, 0x00AE},
                         {0x203C, 0x203C},
                         {0x2049, 0x2049},
                         {0x2122, 0x2122},
                         {0x2139, 0x2139},
                         {0x2194, 0x21AA},
                         {0x231A, 0x23FF},
                         {0x24C2, 0x24C2},
                         {0x25AA, 0x27BF},
                         {0x2934, 0x2935},
                         {0x2B05, 0x2B55},
                         {0x3030, 0x3030},
                         {0x303D, 0x303D},
                         {0x3297, 0x3299},
                         {0x1F000, 0x1FAFF}});
}

bool isRegionalIndicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

}  // namespace

DecodedCharacter decodeCharacter(std::string_view s) {
    // Empty input yields length 0, so a caller looping on length must stop when its input is
    // empty.
    if (s.empty()) return {0xFFFD, 0, false, false};
    const auto b0 = static_cast<unsigned char>(s[0]);
    const Lead lead = leadOf(b0);
    // An impossible lead byte is consumed alone as one bad unit.
    if (lead.length == 0) return {0xFFFD, 1, false, false};
    if (lead.length == 1) return {b0, 1, true, false};
    // This mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    char32_t cp = b0 & (0x7F >> lead.length);
    std::size_t k = 1;
    for (; k < lead.length && k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        const unsigned char min = k == 1 ? lead.secondMin : 0x80;
        const unsigned char max = k == 1 ? lead.secondMax : 0xBF;
        // The offending byte is not counted in length k, so the next decode examines it as a
        // possible lead. For example, E0 41 gives a bad unit of length 1, and the next unit is
        // "A".
        if (b < min || b > max) return {0xFFFD, k, false, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // The input ended partway through a character that was well formed so far; appendValidUTF8 can
    // drop this tail.
    if (k < lead.length) return {0xFFFD, k, false, true};
    return {cp, k, true, false};
}

DecodedCharacter decodeLastCharacter(std::string_view s) {
    if (s.empty()) return {0xFFFD, 0, false, false};
    std::size_t start = s.size() - 1;
    // The scan steps back over at most three continuation bytes, because no character is longer
    // than four bytes.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    const DecodedCharacter d = decodeCharacter(s.substr(start));
    // The candidate must be valid and end exactly at the end of s. Otherwise only the final byte
    // is reported: for "a\x80" the scan starts at 'a', which decodes with length 1, not 2, so the
    // result is U+FFFD of length 1.
    if (d.valid && d.length == s.size() - start) return d;
    return {0xFFFD, 1, false, false};
}

bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII bytes skip the decoder.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const DecodedCharacter d = decodeCharacter(s.substr(i));
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

void appendValidUTF8(std::string& out, std::string_view s, UnfinishedEnd end) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII are copied as they are.
        std::size_t j = i;
        while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
        out.append(s.substr(i, j - i));
        i = j;
        // The input ended in an ASCII run, so nothing remains to decode.
        if (i == s.size()) break;
        const DecodedCharacter d = decodeCharacter(s.substr(i));
        if (d.valid) {
            out.append(s.substr(i, d.length));
        } else if (d.truncated && end == UnfinishedEnd::drop) {
            break;
        } else {
            // Each maximal ill-formed unit becomes one U+FFFD.
            out.append(kReplacementCharacter);
        }
        // d.length is at least 1 here, because the view handed to decodeCharacter was not empty.
        i += d.length;
    }
}

std::string toValidUTF8(std::string_view s, UnfinishedEnd end) {
    std::string out;
    // This is only a starting size: a one-byte bad unit grows to three bytes of U+FFFD.
    out.reserve(s.size());
    appendValidUTF8(out, s, end);
    return out;
}

std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // When the byte after the cut continues a character, step back to that character's first
    // byte (a character has at most three continuation bytes).
    std::size_t end = maxBytes;
    // For "é" (C3 A9) with maxBytes 1, s[1] is a continuation byte, so end moves back to 0 and the
    // prefix comes out empty.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++back)
        --end;
    // A run of more than three continuation bytes is malformed; the cut then falls at maxBytes
    // exactly.
    if ((static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) return s.substr(0, maxBytes);
    return s.substr(0, end);
}

std::size_t countScalarValues(std::string_view s) {
    // Every byte not of the form 10xxxxxx counts once, so stray continuation bytes in malformed
    // text count as nothing.
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t countCharacters(std::string_view text) {
    std::size_t count = 0;
    char32_t previous = 0;
    bool havePrevious = false;
    bool pendingRegionalPair = false;  // the last character opened a regional-indicator pair
    for (std::size_t i = 0; i < text.size();) {
        const DecodedCharacter d = decodeCharacter(text.substr(i));
        // The loop condition keeps the input non-empty, so d.length is never 0 here and the loop
        // always advances.
        i += d.length;
        const char32_t cp = d.codePoint;

        bool joins = false;
        if (isRegionalIndicator(cp)) {
            // Flags are pairs of regional indicators: the second of a pair joins the first.
            joins = pendingRegionalPair;
            pendingRegionalPair = !pendingRegionalPair;
        } else {
            pendingRegionalPair = false;
            if (havePrevious)
                joins = (previous == '\r' && cp == '\n') || (d.valid && isExtending(cp)) ||
                        (previous == 0x200D && isPictographic(cp));
        }
        if (!joins) ++count;
        // An invalid unit is remembered as U+FFFD, so it can never act as CR or as a joiner for
        // the next character.
        previous = d.valid ? cp : 0xFFFD;
        havePrevious = true;
    }
    return count;
}

bool isHorizontalSpace(char32_t c) {
    // Tab, space, no-break space and the Unicode space separators, but no line breaks.
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhiteSpaceOrNewline(char32_t c) {
    // This adds LF through CR (0x0A–0x0D), NEL and the line and paragraph separators.
    return isHorizontalSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimCharacters(std::string_view s, bool (*isSpace)(char32_t)) {
    while (!s.empty()) {
        const DecodedCharacter d = decodeCharacter(s);
        // Trimming stops at the first invalid unit at either end, so malformed bytes are never
        // trimmed away.
        if (!d.valid || !isSpace(d.codePoint)) break;
        s.remove_prefix(d.length);
    }
    while (!s.empty()) {
        // The trailing unit is found with decodeLastCharacter, so a multi-byte space such as
        // U+3000 is removed whole.
        const DecodedCharacter d = decodeLastCharacter(s);
        if (!d.valid || !isSpace(d.codePoint)) break;
        s.remove_suffix(d.length);
    }
    return s;
}

}  // namespace velmo::core::text
