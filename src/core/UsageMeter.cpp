/*
 * Meters requests in memory for live views. record appends each record to a bounded list of recent
 * records and to compressed runs of timestamps. Once the list is full, its oldest record is folded
 * into per-provider totals for its UTC quarter hour, and quarters past the history are merged into
 * one earlier span. Queries combine the exact recent records with folded spans that lie wholly at
 * or after the start time, while per-minute counts come from the timestamp runs. One mutex guards
 * all state; the Locked helpers expect it held, and moment gathers every figure under a single
 * lock.
 */
#include "core/UsageMeter.h"

#include <algorithm>
#include <limits>

namespace velmo::core {

namespace {

constexpr std::int64_t kNanosPerMinute = 60'000'000'000;
constexpr std::int64_t kNanosPerQuarter = 15 * kNanosPerMinute;
// Offsets within a run are 32-bit nanoseconds, so one run spans at most about 4.29 seconds before
// a new run must start.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

std::int64_t nanos(SystemTime t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// a / b rounded down (b > 0), also for a before the epoch.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Truncating division rounds toward zero, so for a = -1 and b = 60 the quotient 0 becomes -1,
    // placing instants before the epoch in the period before it.
    if (a % b < 0) --q;
    return q;
}

// The quarter hour of UTC that holds `ns`.
std::int64_t quarterOf(std::int64_t ns) {
    return floorDiv(ns, kNanosPerQuarter);
}

}  // namespace

void UsageMeter::Figures::add(const UsageRecord& r) {
    ++requests;
    inputTokens += r.usage.inputTokens;
    outputTokens += r.usage.outputTokens;
    reasoningTokens += r.usage.reasoningTokens.value_or(0);
    cost += r.estimatedCost.value_or(0);
    // Any status from 400 up counts as an error.
    if (r.status >= 400) ++errors;
}

void UsageMeter::Figures::add(const Figures& other) {
    requests += other.requests;
    inputTokens += other.inputTokens;
    outputTokens += other.outputTokens;
    reasoningTokens += other.reasoningTokens;
    cost += other.cost;
    errors += other.errors;
}

void UsageMeter::Span::add(const UsageRecord& r) {
    const std::int64_t t = nanos(r.date);
    providers[static_cast<std::size_t>(r.provider)].add(r);
    // The first record sets both bounds; later records only widen them.
    oldest = empty ? t : std::min(oldest, t);
    newest = empty ? t : std::max(newest, t);
    empty = false;
}

void UsageMeter::Span::add(const Span& other) {
    // An empty span has no meaningful bounds, so it is skipped to keep its zeros from widening
    // this span.
    if (other.empty) return;
    for (std::size_t i = 0; i < providers.size(); ++i) providers[i].add(other.providers[i]);
    oldest = empty ? other.oldest : std::min(oldest, other.oldest);
    newest = empty ? other.newest : std::max(newest, other.newest);
    empty = false;
}

// Returns 1 when the span lies wholly at or after since, 0 when it is empty or wholly before, and
// -1 when it straddles since; visitFolded counts only 1.
int UsageMeter::Span::coverage(std::int64_t since) const {
    if (empty || newest < since) return 0;
    return oldest >= since ? 1 : -1;
}

void UsageMeter::record(UsageRecord record) {
    const std::int64_t t = nanos(record.date);
    const std::int64_t horizon =
        nanos(Clock::current().now()) - std::chrono::nanoseconds(kMinuteHistory).count();
    std::lock_guard lock(m_mutex);

    // A new run starts for the first record, for a record earlier than the run's last one (offsets
    // must stay sorted for the binary search), or when the gap from the base exceeds the 32-bit
    // offset range.
    if (m_times.empty() || t < m_times.back().last || t - m_times.back().base > kMaxOffset) {
        if (!m_times.empty()) m_times.back().offsets.shrink_to_fit();  // a closed run only shrinks
        // The base itself is stored as offset 0.
        m_times.push_back(TimeRun{t, t, {0}});
    } else {
        m_times.back().offsets.push_back(static_cast<std::uint32_t>(t - m_times.back().base));
        m_times.back().last = t;
    }
    while (m_times.size() > 1 && m_times.front().last < horizon) m_times.pop_front();

    m_kept.push_back(std::move(record));
    // Past kKeptRecords, the oldest record moves from the exact list into the quarter totals.
    if (m_kept.size() > kKeptRecords) {
        fold(m_kept.front());
        m_kept.pop_front();
    }
}

void UsageMeter::fold(const UsageRecord& r) {
    m_quarters[quarterOf(nanos(r.date))].add(r);
    const std::int64_t keepFrom =
        m_quarters.rbegin()->first - std::chrono::hours(kQuarterHistory).count() * 4;
    while (m_quarters.begin()->first < keepFrom) {
        m_earlier.add(m_quarters.begin()->second);
        m_quarters.erase(m_quarters.begin());
    }
}

template <typename Visit>
void UsageMeter::visitFolded(std::int64_t since, Visit visit) const {
    // Quarter hours before the one that holds `since` end before it; later ones start after it.
    auto visitSpan = [&](const Span& s) {
        // A quarter that straddles since is skipped whole, so none of its folded requests are
        // counted.
        if (s.coverage(since) != 1) return;
        for (ProviderID p : allProviderCases()) {
            const Figures& f = s.providers[static_cast<std::size_t>(p)];
            if (f.requests > 0) visit(f, p);
        }
    };
    visitSpan(m_earlier);
    // lower_bound starts at the quarter holding since, so quarters that end before since are never
    // visited.
    for (auto it = m_quarters.lower_bound(quarterOf(since)); it != m_quarters.end(); ++it)
        visitSpan(it->second);
}

void UsageMeter::streamBegan() {
    std::lock_guard lock(m_mutex);
    ++m_activeStreams;
}

void UsageMeter::streamEnded() {
    std::lock_guard lock(m_mutex);
    // An unmatched streamEnded cannot push the count below zero.
    m_activeStreams = std::max<std::int64_t>(m_activeStreams - 1, 0);
}

void UsageMeter::removeAllRecords() {
    std::lock_guard lock(m_mutex);
    m_kept.clear();
    m_times.clear();
    m_quarters.clear();
    // The active stream count is not reset here.
    m_earlier = Span{};
}

std::vector<std::int64_t> UsageMeter::requestsPerMinute(int minutes) const {
    const std::int64_t now = nanos(Clock::current().now());
    std::lock_guard lock(m_mutex);
    return perMinuteLocked(minutes, now);
}

std::vector<std::int64_t> UsageMeter::perMinuteLocked(int minutes, std::int64_t end) const {
    if (minutes <= 0) return {};
    const auto n = static_cast<std::size_t>(minutes);
    // Only kMinuteHistory minutes are counted; asking for more leaves the oldest entries of the
    // result at zero.
    const std::size_t kept = std::min<std::size_t>(n, static_cast<std::size_t>(kMinuteHistory.count()));
    std::vector<std::int64_t> counts(n, 0);
    const std::int64_t oldest = end - static_cast<std::int64_t>(kept) * kNanosPerMinute;  // excluded

    for (const TimeRun& run : m_times) {
        // Runs wholly before the first window or after end add nothing.
        if (run.last <= oldest || run.base > end) continue;
        // The number of this run's records dated at or before `bound`.
        auto atOrBefore = [&run](std::int64_t bound) -> std::size_t {
            if (bound < run.base) return 0;
            // Offsets never exceed kMaxOffset, so a bound at or past it takes in every record of
            // the run.
            if (bound - run.base >= kMaxOffset) return run.offsets.size();
            const auto offset = static_cast<std::uint32_t>(bound - run.base);
            return static_cast<std::size_t>(std::upper_bound(run.offsets.begin(), run.offsets.end(), offset) -
                                            run.offsets.begin());
        };
        // Window k holds the dates in (end - (k + 1) min, end - k min].
        std::size_t upper = atOrBefore(end);
        // Walking back one minute at a time, each window gets the records between two successive
        // bounds; once no record remains, older windows are skipped.
        for (std::size_t k = 0; k < kept && upper > 0; ++k) {
            const std::size_t lower = atOrBefore(end - static_cast<std::int64_t>(k + 1) * kNanosPerMinute);
            // Index n-1 is the window ending at end, so the result runs from oldest to newest.
            counts[n - 1 - k] += static_cast<std::int64_t>(upper - lower);
            upper = lower;
        }
    }
    return counts;
}

std::vector<ProviderCount> UsageMeter::providerBreakdown(SystemTime since) const {
    ProviderCounts counts;
    {
        std::lock_guard lock(m_mutex);
        counts = providerCountsLocked(since);
    }
    return breakdownFrom(counts);
}

UsageMeter::ProviderCounts UsageMeter::providerCountsLocked(SystemTime since) const {
    ProviderCounts counts{};
    for (const auto& r : m_kept)
        if (r.date >= since) ++counts[static_cast<std::size_t>(r.provider)];
    visitFolded(nanos(since),
                [&](const Figures& f, ProviderID p) { counts[static_cast<std::size_t>(p)] += f.requests; });
    return counts;
}

std::vector<ProviderCount> UsageMeter::breakdownFrom(const ProviderCounts& counts) {
    std::vector<ProviderCount> out;
    for (ProviderID p : allProviderCases())
        if (counts[static_cast<std::size_t>(p)] > 0) out.push_back({p, counts[static_cast<std::size_t>(p)]});
    // Providers with equal counts keep their allProviderCases order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    return out;
}

UsageTotals UsageMeter::totals(SystemTime since) const {
    Figures all;
    {
        std::lock_guard lock(m_mutex);
        all = figuresLocked(since);
    }
    return totalsFrom(all);
}

UsageMeter::Figures UsageMeter::figuresLocked(SystemTime since) const {
    Figures all;
    visitFolded(nanos(since), [&](const Figures& f, ProviderID) { all.add(f); });
    for (const auto& r : m_kept)
        if (r.date >= since) all.add(r);
    return all;
}

UsageTotals UsageMeter::totalsFrom(const Figures& all) {
    UsageTotals t;
    t.requests = all.requests;
    t.usage.inputTokens = all.inputTokens;
    t.usage.outputTokens = all.outputTokens;
    // A total of zero reasoning tokens leaves the field unset.
    if (all.reasoningTokens != 0) t.usage.reasoningTokens = all.reasoningTokens;
    t.cost = all.cost;
    t.errors = all.errors;
    return t;
}

UsageMeter::Moment UsageMeter::moment(SystemTime since, int minutes, MinuteWindows windows) const {
    const std::int64_t now = nanos(Clock::current().now());
    // Clock minutes: the windows end with the last nanosecond of the minute now running.
    const std::int64_t end = windows == MinuteWindows::clock
                                 ? floorDiv(now, kNanosPerMinute) * kNanosPerMinute + kNanosPerMinute - 1
                                 : now;
    Figures all;
    ProviderCounts counts;
    Moment m;
    {
        // All four figures are read under one lock, so they describe the same state.
        std::lock_guard lock(m_mutex);
        all = figuresLocked(since);
        m.requestsPerMinute = perMinuteLocked(minutes, end);
        m.activeStreams = m_activeStreams;
        counts = providerCountsLocked(since);
    }
    m.totals = totalsFrom(all);
    m.providerBreakdown = breakdownFrom(counts);
    return m;
}

std::vector<UsageRecord> UsageMeter::records() const {
    std::lock_guard lock(m_mutex);
    return {m_kept.begin(), m_kept.end()};
}

std::int64_t UsageMeter::activeStreams() const {
    std::lock_guard lock(m_mutex);
    return m_activeStreams;
}

}  // namespace velmo::core
