#include "core/UsageMeter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace velmo::core {

void UsageMeter::record(UsageRecord record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
}

void UsageMeter::streamBegan() {
    std::lock_guard lock(m_mutex);
    ++m_activeStreams;
}

void UsageMeter::streamEnded() {
    std::lock_guard lock(m_mutex);
    m_activeStreams = std::max<std::int64_t>(m_activeStreams - 1, 0);
}

void UsageMeter::removeAllRecords() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

std::vector<std::int64_t> UsageMeter::requestsPerMinute(int minutes) const {
    if (minutes <= 0) return {};
    const SystemTime now = Clock::current().now();
    std::vector<std::int64_t> counts(static_cast<std::size_t>(minutes), 0);
    const double window = 60.0 * minutes;
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_records) {
        const double age = std::chrono::duration<double>(now - r.date).count();
        if (!(age >= 0 && age < window)) continue;
        const auto bucket = static_cast<std::size_t>(std::floor(age / 60.0));
        if (bucket >= counts.size()) continue;  // guards rounding at the window's edge
        ++counts[counts.size() - 1 - bucket];
    }
    return counts;
}

std::vector<ProviderCount> UsageMeter::providerBreakdown(SystemTime since) const {
    std::array<std::int64_t, kProviderCount> counts{};
    {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_records)
            if (r.date >= since) ++counts[static_cast<std::size_t>(r.provider)];
    }
    std::vector<ProviderCount> out;
    for (ProviderID p : allProviderCases())
        if (counts[static_cast<std::size_t>(p)] > 0) out.push_back({p, counts[static_cast<std::size_t>(p)]});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    return out;
}

UsageTotals UsageMeter::totals(SystemTime since) const {
    UsageTotals t;
    std::int64_t reasoning = 0;
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_records) {
        if (r.date < since) continue;
        ++t.requests;
        t.usage.inputTokens += r.usage.inputTokens;
        t.usage.outputTokens += r.usage.outputTokens;
        reasoning += r.usage.reasoningTokens.value_or(0);
        t.cost += r.estimatedCost.value_or(0);
        if (r.status >= 400) ++t.errors;
    }
    if (reasoning != 0) t.usage.reasoningTokens = reasoning;
    return t;
}

std::vector<UsageRecord> UsageMeter::records() const {
    std::lock_guard lock(m_mutex);
    return {m_records.begin(), m_records.end()};
}

std::int64_t UsageMeter::activeStreams() const {
    std::lock_guard lock(m_mutex);
    return m_activeStreams;
}

}  // namespace velmo::core
