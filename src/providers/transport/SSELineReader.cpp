/*
 * Splits chunks at line feeds, keeping a partial line in m_line and passing each finished line
 * through endLine to the SSEParser. m_eventBytes counts line bytes since the last blank line for
 * the event limit. Once m_overflow is set, feed reads nothing more.
 */
#include "providers/transport/SSELineReader.h"

#include "core/text/ByteSize.h"
#include "core/text/UTF8.h"

#include <cstring>
#include <string>

namespace velmo::providers {

void SSELineReader::setLimits(std::size_t lineBytes, std::size_t eventBytes) {
    m_maxLine = lineBytes;
    m_maxEvent = eventBytes;
}

void SSELineReader::feed(std::string_view bytes, std::vector<SSEEvent>& out) {
    while (!bytes.empty() && !m_overflow) {
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        const auto len =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
        // The line feed itself is not counted: with a limit of 10, 6 bytes held and 5 more before
        // the line feed, 11 > 10 overflows.
        if (m_line.size() + len > m_maxLine) {
            m_overflow = "an event-stream line longer than " + core::text::byteSizeText(m_maxLine);
            return;
        }
        // A blank line (len 0, nothing held) is never refused, since it resets the event count.
        if (len > 0 && m_eventBytes + m_line.size() + len > m_maxEvent) {
            m_overflow = "an event larger than " + core::text::byteSizeText(m_maxEvent);
            return;
        }
        if (!lf) {
            m_line.append(bytes);
            return;
        }
        if (m_line.empty()) {
            // The whole line lies in this chunk: it is passed as a view without copying.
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
        if (auto e = m_parser.consume(core::text::toValidUTF8(line))) out.push_back(std::move(*e));
    }
    if (auto e = m_parser.consume({})) out.push_back(std::move(*e));
}

void SSELineReader::endLine(std::string_view raw, std::vector<SSEEvent>& out) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // The carriage return is stripped before counting, and a blank line starts a new event at 0.
    m_eventBytes = raw.empty() ? 0 : m_eventBytes + raw.size();
    if (auto e = m_parser.consume(core::text::toValidUTF8(raw))) out.push_back(std::move(*e));
}

}  // namespace velmo::providers
