#pragma once

#include <boost/json/array.hpp>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmo::providers {

// The thinking blocks of recent Anthropic answers that made tool calls, keyed by tool-call id.
//
// Under extended thinking the Messages API wants the next request of a tool loop to carry the
// thinking that led to the calls, signature included; an OpenAI-format client has no place for
// those blocks and sends back only its tool calls. The gateway keeps them here for a while and
// puts them back in front of the calls when they return. Small and bounded: entries expire, the
// whole cache holds at most `maxBytes` of blocks (oldest answers go first), and one answer's blocks
// above `maxEntryBytes` are not kept. Safe from any thread (one lock, held for short copies).
class ThinkingBlockCache {
public:
    struct Limits {
        std::size_t maxBytes = 8 * 1024 * 1024;
        std::size_t maxEntryBytes = 1024 * 1024;
        std::chrono::seconds lifetime{3600};
    };

    ThinkingBlockCache();
    explicit ThinkingBlockCache(Limits limits);

    // Keeps `blocks` (the answer's thinking and redacted_thinking blocks, in order) for each id of
    // the tool calls of that answer. Nothing is kept without ids or blocks, or when too large.
    void remember(const std::vector<std::string>& toolCallIDs, boost::json::array blocks);
    // The blocks of the answer that made the call, while they are kept.
    std::optional<boost::json::array> blocksFor(std::string_view toolCallID) const;

    // Bytes of blocks held (for tests and measurement).
    std::size_t bytes() const;

private:
    struct Entry {
        std::chrono::steady_clock::time_point storedAt;
        std::vector<std::string> ids;
        boost::json::array blocks;
        std::size_t bytes = 0;
    };

    void dropExpired(std::chrono::steady_clock::time_point now);
    void dropOldest();

    Limits m_limits;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;  // oldest first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_byID;
    std::size_t m_bytes = 0;
};

}  // namespace velmo::providers
