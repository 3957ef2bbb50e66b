#include "core/RequestLogEntry.h"

#include "core/json/Json.h"

#include <boost/json/value.hpp>

namespace velmo::core {

namespace {

// Appends `s` read as UTF-8, with each maximal ill-formed subpart replaced by U+FFFD (the
// replacement practice of the Unicode standard). With `cutAtEnd`, a well-formed but unfinished
// character at the very end is the one the cut split: it is left out rather than replaced.
void appendSanitizedUTF8(std::string& out, std::string_view s, bool cutAtEnd) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < s.size(); ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            const unsigned char min = k == 1 ? lo : 0x80;
            const unsigned char max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
        }
        if (k == len) {
            out.append(s.substr(i, len));
        } else if (cutAtEnd && i + k == s.size()) {
            break;
        } else {
            out.append(kReplacement);
        }
        i += k;
    }
}

}  // namespace

std::string RequestLogEntry::bodyText(std::string_view bytes) {
    std::string text;
    std::string_view view = bytes;
    if (auto v = json::parse(bytes); v && (v->is_object() || v->is_array())) {
        text = json::write(*v, json::Style::prettySorted);
        view = text;
    }
    const bool cut = view.size() > kBodyLimit;
    if (cut) view = view.substr(0, kBodyLimit);
    std::string out;
    out.reserve(view.size());
    appendSanitizedUTF8(out, view, cut);
    return out;
}

}  // namespace velmo::core
