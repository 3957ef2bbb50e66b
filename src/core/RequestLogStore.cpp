/*
 * Keeps the shared request log as a deque of shared entry pointers under one mutex. Each change
 * bumps a revision, and m_clearedAt records the latest clear so changesSince can tell a reader
 * whose copy predates it to reset. Export renders a pointer snapshot outside the lock.
 */
#include "core/RequestLogStore.h"

#include "core/json/Json.h"
#include "core/time/Iso8601.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace velmo::core {

namespace bj = boost::json;

namespace {

// Seconds to whole milliseconds, truncated toward zero.
std::int64_t milliseconds(double seconds) {
    // Example: 1.2345 seconds becomes 1234 ms. NaN or infinity gives 0, and values beyond the
    // int64 range clamp to its ends instead of being cast.
    const double ms = std::trunc(seconds * 1000.0);
    if (!std::isfinite(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

bj::value optionalString(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    return bj::value(*s);
}

// Absent optional values become JSON null, durations become whole milliseconds, and the bodies are
// left out.
bj::object exportObject(const RequestLogEntry& e) {
    bj::object o;
    o["cost_usd"] = e.estimatedCost ? bj::value(*e.estimatedCost) : bj::value(nullptr);
    o["date"] = formatISO8601(e.date);
    o["error"] = optionalString(e.errorMessage);
    o["input_tokens"] = e.usage.inputTokens;
    o["key"] = optionalString(e.localKeyName);
    o["latency_ms"] = milliseconds(e.latency);
    o["model"] = e.namespacedModelID;
    o["output_tokens"] = e.usage.outputTokens;
    o["provider"] = rawValue(e.provider);
    o["status"] = e.status;
    o["streamed"] = e.streamed;
    o["ttfb_ms"] = e.upstreamTTFB ? bj::value(milliseconds(*e.upstreamTTFB)) : bj::value(nullptr);
    o["usage_estimated"] = e.usageEstimated;
    return o;
}

}  // namespace

void RequestLogStore::append(RequestLogEntry entry) {
    EntryPointer added = std::make_shared<const RequestLogEntry>(std::move(entry));
    EntryPointer dropped;  // freed after the lock is released
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(added));
        if (m_entries.size() > kCapacity) {
            dropped = std::move(m_entries.front());
            m_entries.pop_front();
        }
        // Exactly one step per append, which is what lets changesSince count missed appends as
        // revision steps.
        ++m_revision;
    }
}

void RequestLogStore::clear() {
    std::deque<EntryPointer> dropped;  // freed after the lock is released
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_entries);
        // Clearing an empty log still advances the revision, so readers at the old revision are
        // told to reset.
        m_clearedAt = ++m_revision;
    }
}

std::vector<RequestLogEntry> RequestLogStore::entries() const {
    const Snapshot snap = snapshot();
    std::vector<RequestLogEntry> out;
    out.reserve(snap.entries.size());
    for (const auto& e : snap.entries) out.push_back(*e);
    return out;
}

std::int64_t RequestLogStore::revision() const {
    std::lock_guard lock(m_mutex);
    return m_revision;
}

RequestLogStore::Snapshot RequestLogStore::snapshot() const {
    Snapshot snap;
    snap.entries.reserve(kCapacity);
    std::lock_guard lock(m_mutex);
    snap.revision = m_revision;
    snap.entries.assign(m_entries.begin(), m_entries.end());
    return snap;
}

RequestLogStore::Snapshot RequestLogStore::changesSince(std::int64_t revision) const {
    Snapshot changes;
    std::lock_guard lock(m_mutex);
    changes.revision = m_revision;
    if (revision == m_revision) {
        changes.reset = false;
        return changes;
    }
    // Every revision step after the latest clear is one append, so the newest (now - then)
    // entries are the ones the reader lacks.
    const std::size_t fresh = static_cast<std::size_t>(m_revision - revision);
    // Example: at revision 10 with 4 entries and the last clear at 6, a reader at 8 gets the
    // newest 2. A reader at 5 (before the clear), at 12 (never reached), or further behind than
    // the kept entries gets the whole log with reset true.
    changes.reset = revision < m_clearedAt || revision > m_revision || fresh > m_entries.size();
    const std::size_t count = changes.reset ? m_entries.size() : fresh;
    changes.entries.assign(m_entries.end() - static_cast<std::ptrdiff_t>(count), m_entries.end());
    return changes;
}

std::string RequestLogStore::exportJSON() const {
    const Snapshot snap = snapshot();
    try {
        bj::array a;
        a.reserve(snap.entries.size());
        for (const auto& e : snap.entries) a.emplace_back(exportObject(*e));
        return json::write(a, json::Style::prettySorted);
    } catch (...) {
        return "[]";
    }
}

}  // namespace velmo::core
