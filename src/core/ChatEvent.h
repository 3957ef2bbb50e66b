#pragma once

#include "core/Message.h"
#include "core/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::core {

// One event of a streamed answer of a direct provider client. Only the payload of `kind` is set.
struct ChatEvent {
    enum class Kind : std::uint8_t { reasoningDelta, textDelta, citations, usage, finished };

    Kind kind = Kind::finished;
    std::string text;                   // reasoningDelta, textDelta
    std::vector<Citation> citations;    // citations
    TokenUsage usage;                   // usage
    std::optional<std::string> reason;  // finished: the finish reason, when one is known

    static ChatEvent reasoningDelta(std::string t) {
        return {Kind::reasoningDelta, std::move(t), {}, {}, {}};
    }
    static ChatEvent textDelta(std::string t) { return {Kind::textDelta, std::move(t), {}, {}, {}}; }
    static ChatEvent citationList(std::vector<Citation> c) {
        return {Kind::citations, {}, std::move(c), {}, {}};
    }
    static ChatEvent usageEvent(TokenUsage u) { return {Kind::usage, {}, {}, u, {}}; }
    static ChatEvent finished(std::optional<std::string> r) {
        return {Kind::finished, {}, {}, {}, std::move(r)};
    }

    bool operator==(const ChatEvent&) const = default;
};

}  // namespace velmo::core
