#include "providers/transport/SSELineReader.h"

#include <cstring>

namespace velmo::providers {

std::string decodeUTF8Lossy(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        int need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int have = 0;
        while (have < need && j < n) {
            const auto cc = static_cast<unsigned char>(s[j]);
            if (cc < lo || cc > hi) break;
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++have;
        }
        if (have == need)
            out.append(s.substr(i, j - i));
        else
            out.append(kReplacement);  // the maximal subpart; the offending byte is read again
        i = j;
    }
    return out;
}

void SSELineReader::feed(std::string_view bytes, std::vector<SSEEvent>& out) {
    while (!bytes.empty()) {
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        if (!lf) {
            m_line.append(bytes);
            return;
        }
        const auto len = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
        if (m_line.empty()) {
            endLine(bytes.substr(0, len), out);
        } else {
            m_line.append(bytes.substr(0, len));
            std::string line = std::move(m_line);
            m_line.clear();
            endLine(line, out);
        }
        bytes.remove_prefix(len + 1);
    }
}

void SSELineReader::finish(std::vector<SSEEvent>& out) {
    if (!m_line.empty()) {
        std::string line = std::move(m_line);
        m_line.clear();
        // Not ended by a line feed, so a trailing carriage return is part of the line.
        if (auto e = m_parser.consume(decodeUTF8Lossy(line))) out.push_back(std::move(*e));
    }
    if (auto e = m_parser.consume({})) out.push_back(std::move(*e));
}

void SSELineReader::endLine(std::string_view raw, std::vector<SSEEvent>& out) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (auto e = m_parser.consume(decodeUTF8Lossy(raw))) out.push_back(std::move(*e));
}

}  // namespace velmo::providers
