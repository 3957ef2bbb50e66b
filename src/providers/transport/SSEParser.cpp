/*
 * Gathers data lines and the event name until a blank line, then joins the data with line feeds
 * and clears both for the next event.
 */
#include "providers/transport/SSEParser.h"

#include "core/text/ASCII.h"
namespace velmo::providers {

std::optional<SSEEvent> SSEParser::consume(std::string_view line) {
    if (line.empty()) {
        if (m_dataLines.empty() && !m_eventName) return std::nullopt;
        SSEEvent event;
        for (std::size_t i = 0; i < m_dataLines.size(); ++i) {
            if (i > 0) event.data.push_back('\n');
            event.data += m_dataLines[i];
        }
        event.event = std::move(m_eventName);
        m_eventName.reset();
        m_dataLines.clear();
        // An empty name still dispatches; only empty data without a name is dropped, as for a lone
        // "data:" line.
        if (event.data.empty() && !event.event) return std::nullopt;
        return event;
    }
    if (line.front() == ':') return std::nullopt;
    if (line.starts_with("event:")) {
        m_eventName = std::string(core::text::trimSpacesAndTabs(line.substr(6)));
        return std::nullopt;
    }
    if (line.starts_with("data:")) {
        std::string_view rest = line.substr(5);
        // Only one space goes: "data:  x" gives " x".
        if (rest.starts_with(' ')) rest.remove_prefix(1);
        m_dataLines.emplace_back(rest);
    }
    return std::nullopt;
}

}  // namespace velmo::providers
