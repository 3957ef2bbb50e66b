#include "core/RequestLogStore.h"

#include "core/json/Json.h"
#include "core/time/Iso8601.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <limits>

namespace velmo::core {

namespace bj = boost::json;

namespace {

// Seconds to whole milliseconds, truncated toward zero.
std::int64_t milliseconds(double seconds) {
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
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > kCapacity) m_entries.pop_front();
    ++m_revision;
}

void RequestLogStore::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    ++m_revision;
}

std::vector<RequestLogEntry> RequestLogStore::entries() const {
    std::lock_guard lock(m_mutex);
    return {m_entries.begin(), m_entries.end()};
}

std::int64_t RequestLogStore::revision() const {
    std::lock_guard lock(m_mutex);
    return m_revision;
}

RequestLogStore::Snapshot RequestLogStore::snapshot() const {
    std::lock_guard lock(m_mutex);
    return Snapshot{m_revision, {m_entries.begin(), m_entries.end()}};
}

std::string RequestLogStore::exportJSON() const {
    bj::array a;
    {
        std::lock_guard lock(m_mutex);
        a.reserve(m_entries.size());
        for (const auto& e : m_entries) a.emplace_back(exportObject(e));
    }
    try {
        return json::write(a, json::Style::prettySorted);
    } catch (...) {
        return "[]";
    }
}

}  // namespace velmo::core
