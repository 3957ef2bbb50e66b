#pragma once

#include "providers/transport/SSEEvent.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::providers {

// The field rules of a server-sent-event stream, one line at a time. Owned by one stream.
class SSEParser {
public:
    // Takes one line without its line ending; returns the event the line completes, if any.
    // A blank line dispatches: nothing when no data line and no name came since the last one, and
    // nothing for empty data without a name. ":" lines are comments; "event:" sets the name (spaces
    // and tabs trimmed, an empty name counts); "data:" appends its text less one leading space.
    // Every other line ("id:", "retry:", other case, leading spaces) is ignored.
    std::optional<SSEEvent> consume(std::string_view line);

private:
    std::optional<std::string> m_eventName;
    std::vector<std::string> m_dataLines;
};

}  // namespace velmo::providers
