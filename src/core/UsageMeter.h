#pragma once

#include "core/ProviderID.h"
#include "core/TokenUsage.h"
#include "core/UsageRecord.h"
#include "core/time/Clock.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace velmo::core {

// Sums over the records dated at or after a moment.
struct UsageTotals {
    std::int64_t requests = 0;
    TokenUsage usage;         // reasoningTokens none when its sum is 0
    double cost = 0;          // a record without a cost adds 0
    std::int64_t errors = 0;  // records with status >= 400

    bool operator==(const UsageTotals&) const = default;
};

struct ProviderCount {
    ProviderID provider = ProviderID::custom;
    std::int64_t count = 0;

    bool operator==(const ProviderCount&) const = default;
};

// What the gateway has metered since the meter was made, and the number of client streams being
// relayed. Every operation takes one internal mutex, held only for the work on the figures it
// returns; callable from any thread. The time queries read the clock seam (Clock::current()).
//
// Memory does not grow with the number of requests served:
// - the newest kKeptRecords records are kept whole;
// - the time of every record of the last kMinuteHistory is kept (4 bytes each) for the sliding
//   per-minute windows;
// - older records are folded into per-provider sums of their quarter hour of UTC, and quarter
//   hours older than kQuarterHistory into one sum of everything before.
// Every time-zone offset is a whole number of quarter hours, so `totals` and `providerBreakdown`
// from any local midnight (or any other quarter-hour boundary), in any time zone and across
// daylight-saving and time-zone changes, equal the sums over every record. They are exact as
// well for any `since` no older than the oldest record kept whole. Otherwise the folded records
// of the quarter hour that holds `since` are left out unless all of them are at or after it.
class UsageMeter {
public:
    static constexpr std::size_t kKeptRecords = 4096;
    static constexpr std::chrono::minutes kMinuteHistory{15};
    static constexpr std::chrono::hours kQuarterHistory{24 * 8};

    UsageMeter() = default;
    UsageMeter(const UsageMeter&) = delete;
    UsageMeter& operator=(const UsageMeter&) = delete;

    void record(UsageRecord record);
    void streamBegan();
    // Never below 0.
    void streamEnded();
    // Removes every record (the Settings reset); activeStreams stays as it is.
    void removeAllRecords();

    // Counts of the last `minutes` sliding 60-second windows, oldest first: a record of age a
    // seconds with 0 <= a < 60 * minutes counts at index minutes - 1 - floor(a / 60). Records
    // dated in the future are not counted, nor are records older than kMinuteHistory (their
    // windows read 0). A count of 0 or less gives an empty array.
    std::vector<std::int64_t> requestsPerMinute(int minutes) const;

    // How per-minute counts are cut.
    enum class MinuteWindows {
        // The sliding 60-second windows of requestsPerMinute: measured back from now, they move
        // every time they are read, whether or not anything was recorded.
        sliding,
        // The minutes of the clock (UTC minutes, which are the local clock's minutes in every
        // time zone whose offset is a whole number of minutes): the last count is the minute now
        // running, the ones before it the whole minutes before. They change only when a record
        // arrives or a new minute begins, so a chart drawn from them stands still in between.
        clock,
    };
    // Records per provider dated at or after `since`, largest count first.
    std::vector<ProviderCount> providerBreakdown(SystemTime since) const;
    UsageTotals totals(SystemTime since) const;

    // What the Dashboard shows, read in one visit of the lock so the four describe one moment: the
    // totals and the per-provider counts since `since`, the last `minutes` per-minute counts cut
    // as `windows` says (sliding: as requestsPerMinute answers) and the open streams, each as the
    // matching query above would answer.
    struct Moment {
        UsageTotals totals;
        std::vector<std::int64_t> requestsPerMinute;
        std::int64_t activeStreams = 0;
        std::vector<ProviderCount> providerBreakdown;
    };
    Moment moment(SystemTime since, int minutes, MinuteWindows windows = MinuteWindows::sliding) const;

    // The records kept whole (the newest kKeptRecords), oldest first.
    std::vector<UsageRecord> records() const;
    std::int64_t activeStreams() const;

private:
    using ProviderCounts = std::array<std::int64_t, kProviderCount>;
    // The sums of one provider's folded records.
    struct Figures {
        std::int64_t requests = 0;
        std::int64_t inputTokens = 0;
        std::int64_t outputTokens = 0;
        std::int64_t reasoningTokens = 0;
        double cost = 0;
        std::int64_t errors = 0;

        void add(const UsageRecord& r);
        void add(const Figures& other);
    };

    // The queries' work, for a caller that holds the lock. The per-minute windows end at `end`
    // (nanoseconds since the epoch, included): window k holds the dates in
    // (end - (k + 1) min, end - k min].
    std::vector<std::int64_t> perMinuteLocked(int minutes, std::int64_t end) const;
    ProviderCounts providerCountsLocked(SystemTime since) const;
    Figures figuresLocked(SystemTime since) const;
    static std::vector<ProviderCount> breakdownFrom(const ProviderCounts& counts);
    static UsageTotals totalsFrom(const Figures& figures);
    // Folded records of one span of time, per provider, with the dates of the oldest and newest.
    struct Span {
        std::array<Figures, kProviderCount> providers{};
        std::int64_t oldest = 0;  // nanoseconds since the epoch
        std::int64_t newest = 0;
        bool empty = true;

        void add(const UsageRecord& r);
        void add(const Span& other);
        // 1: every record at or after `since`; 0: none; -1: some are, some are not.
        int coverage(std::int64_t since) const;
    };
    // The times of successive records, ascending, as nanoseconds after `base`.
    struct TimeRun {
        std::int64_t base = 0;
        std::int64_t last = 0;
        std::vector<std::uint32_t> offsets;
    };

    void fold(const UsageRecord& r);
    // Calls visit(const Figures&, ProviderID) for every folded figure counted from `since`.
    template <typename Visit>
    void visitFolded(std::int64_t since, Visit visit) const;

    mutable std::mutex m_mutex;
    std::deque<UsageRecord> m_kept;
    std::deque<TimeRun> m_times;
    std::map<std::int64_t, Span> m_quarters;  // by quarter-hour index since the epoch
    Span m_earlier;                           // every quarter hour dropped from m_quarters
    std::int64_t m_activeStreams = 0;
};

}  // namespace velmo::core
