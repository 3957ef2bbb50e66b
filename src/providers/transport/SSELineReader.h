#pragma once

#include "providers/transport/SSEParser.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::providers {

// Cuts the bytes of an event-stream body into lines for an SSEParser, fed in chunks split
// anywhere. Only a line feed ends a line; one carriage return directly before it is dropped, any
// other carriage return stays in the line. Each line is decoded as UTF-8 with every invalid
// sequence replaced by U+FFFD (so a multi-byte character split across chunks is kept whole).
// A line is held only until its line feed. Past the line or event limit (see setLimits) the
// reader stops and tells why (overflow()); the caller ends the exchange.
class SSELineReader {
public:
    // Appends the events completed by `bytes` to `out`.
    void feed(std::string_view bytes, std::vector<SSEEvent>& out);
    // At the end of the body: the unfinished line (if any) is consumed, then one blank line, so a
    // last event without its closing blank line is still delivered.
    void finish(std::vector<SSEEvent>& out);

    // The longest line, and the most line bytes between two blank lines (one event), held.
    void setLimits(std::size_t lineBytes, std::size_t eventBytes);
    // Why the reader stopped: a line or an event passed its limit. Nothing is read after that.
    const std::optional<std::string>& overflow() const { return m_overflow; }

private:
    void endLine(std::string_view raw, std::vector<SSEEvent>& out);

    std::string m_line;
    SSEParser m_parser;
    std::size_t m_maxLine = static_cast<std::size_t>(-1);
    std::size_t m_maxEvent = static_cast<std::size_t>(-1);
    std::size_t m_eventBytes = 0;  // line bytes since the last blank line
    std::optional<std::string> m_overflow;
};

}  // namespace velmo::providers
