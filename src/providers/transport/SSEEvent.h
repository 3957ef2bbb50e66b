#pragma once

#include <optional>
#include <string>

namespace velmo::providers {

// One upstream server-sent event: the "event:" name when the upstream gave one, and the data
// lines joined with line feeds.
struct SSEEvent {
    std::optional<std::string> event;
    std::string data;

    bool operator==(const SSEEvent&) const = default;
};

}  // namespace velmo::providers
