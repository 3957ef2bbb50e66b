/*
 * Keeps the thinking blocks of earlier answers for a limited time, findable by any of their
 * tool-call ids, so a later request can replay them. Entries are kept oldest first, and an id
 * index points into them. Both sit behind one mutex, along with a running byte total. remember()
 * evicts expired entries and then the oldest ones until the total fits maxBytes.
 */
#include "providers/anthropic/ThinkingBlockCache.h"

#include "core/json/Json.h"
#include "core/time/Clock.h"

namespace velmo::providers {

ThinkingBlockCache::ThinkingBlockCache() : ThinkingBlockCache(Limits{}) {}

ThinkingBlockCache::ThinkingBlockCache(Limits limits) : m_limits(limits) {}

void ThinkingBlockCache::remember(const std::vector<std::string>& toolCallIDs, boost::json::array blocks) {
    if (toolCallIDs.empty() || blocks.empty()) return;
    // Size is measured as compact JSON. A set larger than one entry's limit or the whole budget is
    // not stored, so it cannot evict everything else first.
    const std::size_t size = core::json::write(blocks, core::json::Style::compact).size();
    if (size > m_limits.maxEntryBytes || size > m_limits.maxBytes) return;
    const auto now = core::Clock::current().monotonicNow();

    std::lock_guard lock(m_mutex);
    dropExpired(now);
    m_entries.push_back(Entry{now, toolCallIDs, std::move(blocks), size});
    m_bytes += size;
    const auto entry = std::prev(m_entries.end());
    // A later answer with the same id (a client that reuses ids) replaces the earlier one.
    for (const auto& id : toolCallIDs) m_byID[id] = entry;
    while (m_bytes > m_limits.maxBytes) dropOldest();
}

std::optional<boost::json::array> ThinkingBlockCache::blocksFor(std::string_view toolCallID) const {
    const auto now = core::Clock::current().monotonicNow();
    std::lock_guard lock(m_mutex);
    const auto it = m_byID.find(std::string(toolCallID));
    // Expired entries are only removed by remember(), so lookups check the age themselves. An
    // entry exactly one lifetime old already counts as expired.
    if (it == m_byID.end() || now - it->second->storedAt >= m_limits.lifetime) return std::nullopt;
    return it->second->blocks;
}

std::size_t ThinkingBlockCache::bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void ThinkingBlockCache::dropExpired(std::chrono::steady_clock::time_point now) {
    while (!m_entries.empty() && now - m_entries.front().storedAt >= m_limits.lifetime) dropOldest();
}

void ThinkingBlockCache::dropOldest() {
    const auto oldest = m_entries.begin();
    for (const auto& id : oldest->ids) {
        // Only the index entries that still point here: a later answer may have taken the id.
        if (auto it = m_byID.find(id); it != m_byID.end() && it->second == oldest) m_byID.erase(it);
    }
    m_bytes -= oldest->bytes;
    m_entries.erase(oldest);
}

}  // namespace velmo::providers
