#pragma once

#include "core/ProviderID.h"
#include "core/TokenUsage.h"
#include "core/UsageRecord.h"
#include "core/time/Clock.h"

#include <cstdint>
#include <deque>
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

// Every usage record of the process and the number of client streams being relayed. Every
// operation takes one internal mutex; callable from any thread; readers get copies. The time
// queries read the clock seam (Clock::current()).
class UsageMeter {
public:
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
    // dated in the future are not counted. A count of 0 or less gives an empty array.
    std::vector<std::int64_t> requestsPerMinute(int minutes) const;
    // Records per provider dated at or after `since`, largest count first.
    std::vector<ProviderCount> providerBreakdown(SystemTime since) const;
    UsageTotals totals(SystemTime since) const;

    std::vector<UsageRecord> records() const;
    std::int64_t activeStreams() const;

private:
    mutable std::mutex m_mutex;
    // A deque, not a vector: appending never moves the records already held, so a request never
    // waits behind a copy of the whole history under the lock.
    std::deque<UsageRecord> m_records;
    std::int64_t m_activeStreams = 0;
};

}  // namespace velmo::core
