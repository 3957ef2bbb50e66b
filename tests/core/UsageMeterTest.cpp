#include "core/UsageMeter.h"

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <numeric>
#include <random>
#include <string>

using namespace velmo::core;
using namespace std::chrono_literals;

namespace {

class FixedClock : public Clock {
public:
    explicit FixedClock(SystemTime t) : m_t(t) {}
    SystemTime now() const override { return m_t; }
    void set(SystemTime t) { m_t = t; }

private:
    SystemTime m_t;
};

const SystemTime kNow = fromUnixSeconds(1'800'000'000);

UsageRecord at(SystemTime date, ProviderID provider = ProviderID::openai, int status = 200) {
    UsageRecord r;
    r.id = "R";
    r.date = date;
    r.provider = provider;
    r.status = status;
    return r;
}

class UsageMeterTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&m_clock); }
    void TearDown() override { Clock::install(nullptr); }
    FixedClock m_clock{kNow};
    UsageMeter m_meter;
};

}  // namespace

TEST_F(UsageMeterTest, RequestsPerMinuteUsesSlidingWindowsBackFromNow) {
    for (auto age : {0ms, 59900ms, 60000ms, 899900ms, 900000ms}) m_meter.record(at(kNow - age));
    m_meter.record(at(kNow + 1s));  // from the future: not counted

    auto counts = m_meter.requestsPerMinute(15);
    ASSERT_EQ(counts.size(), 15u);
    EXPECT_EQ(counts[14], 2);
    EXPECT_EQ(counts[13], 1);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::int64_t{0}), 4);

    EXPECT_EQ(m_meter.requestsPerMinute(1), std::vector<std::int64_t>{2});
    EXPECT_TRUE(m_meter.requestsPerMinute(0).empty());
    EXPECT_TRUE(m_meter.requestsPerMinute(-3).empty());
}

// Minutes of the clock stand still between records until the next minute begins.
TEST_F(UsageMeterTest, ClockMinutesChangeOnlyWhenTheMinuteTurns) {
    static_assert(1'800'000'000 % 60 == 0, "kNow opens a minute");
    constexpr auto ns = std::chrono::nanoseconds(1);
    for (SystemTime date : {kNow, kNow - ns, kNow - 60s, kNow - 61s, kNow - 14min, kNow - 14min - ns})
        m_meter.record(at(date));
    const auto clockMinutes = [&] {
        return m_meter.moment(kNow - 1h, 15, UsageMeter::MinuteWindows::clock).requestsPerMinute;
    };
    std::vector<std::int64_t> expected(15, 0);
    expected[14] = 1;  // kNow
    expected[13] = 2;  // the minute before, its first and its last nanosecond
    expected[12] = 1;
    expected[0] = 1;  // 14 minutes before kNow; a nanosecond earlier is too old
    for (auto into : {0ms, 1000ms, 30000ms, 59999ms}) {
        m_clock.set(kNow + into);
        EXPECT_EQ(clockMinutes(), expected) << into.count();
    }
    m_clock.set(kNow + 60s);
    std::vector<std::int64_t> shifted(expected.begin() + 1, expected.end());
    shifted.push_back(0);
    EXPECT_EQ(clockMinutes(), shifted);
    m_meter.record(at(kNow + 60s));
    shifted.back() = 1;
    EXPECT_EQ(clockMinutes(), shifted) << "a record counts at once in the minute now running";
}

TEST_F(UsageMeterTest, TotalsSumFromAnInclusiveBound) {
    EXPECT_EQ(m_meter.totals(kNow), UsageTotals{});

    auto a = at(kNow - 10s, ProviderID::openai, 200);
    a.usage = {10, 20, std::nullopt};
    a.estimatedCost = 0.5;
    auto b = at(kNow - 5s, ProviderID::openai, 399);
    b.usage = {1, 2, 0};
    auto old = at(kNow - 1h, ProviderID::openai, 500);
    old.usage = {1000, 1000, 1000};
    old.estimatedCost = 9;
    for (const auto& r : {a, b, old}) m_meter.record(r);

    auto t = m_meter.totals(kNow - 10s);  // a is dated exactly at the bound
    EXPECT_EQ(t, (UsageTotals{2, TokenUsage{11, 22, std::nullopt}, 0.5, 0}));  // explicit 0 reasoning: none

    struct Case {
        int status;
        std::optional<std::int64_t> reasoning;
    } more[] = {{400, 7}, {429, std::nullopt}, {502, std::nullopt}};
    for (const auto& c : more) {
        auto r = at(kNow);
        r.status = c.status;
        r.usage.reasoningTokens = c.reasoning;
        m_meter.record(r);
    }
    t = m_meter.totals(kNow - 10s);
    EXPECT_EQ(t.requests, 5);
    EXPECT_EQ(t.errors, 3);
    EXPECT_EQ(t.usage.reasoningTokens, 7);
}

TEST_F(UsageMeterTest, ProviderBreakdownLargestFirst) {
    for (int i = 0; i < 3; ++i) m_meter.record(at(kNow, ProviderID::anthropic));
    m_meter.record(at(kNow - 1s, ProviderID::gemini));
    m_meter.record(at(kNow - 2s, ProviderID::xai));  // before `since`
    EXPECT_EQ(m_meter.providerBreakdown(kNow - 1s),
              (std::vector<ProviderCount>{{ProviderID::anthropic, 3}, {ProviderID::gemini, 1}}));
    EXPECT_TRUE(m_meter.providerBreakdown(kNow + 1s).empty());
}

TEST_F(UsageMeterTest, OneMomentAnswersAsTheFourQueriesDo) {
    for (std::chrono::milliseconds age : {0ms, 30000ms, 90000ms, 1200000ms})
        m_meter.record(at(kNow - age, ProviderID::anthropic));
    m_meter.record(at(kNow - 2min, ProviderID::gemini));
    m_meter.streamBegan();
    const SystemTime since = kNow - 10min;
    const UsageMeter::Moment m = m_meter.moment(since, 15);
    EXPECT_EQ(m.totals, m_meter.totals(since));
    EXPECT_EQ(m.requestsPerMinute, m_meter.requestsPerMinute(15));
    EXPECT_EQ(m.activeStreams, 1);
    EXPECT_EQ(m.providerBreakdown, m_meter.providerBreakdown(since));
    EXPECT_EQ(m.totals.requests, 4);
}

TEST_F(UsageMeterTest, StreamsClampAtZeroAndResetKeepsThem) {
    m_meter.streamEnded();
    EXPECT_EQ(m_meter.activeStreams(), 0);
    m_meter.streamBegan();
    m_meter.streamBegan();
    m_meter.streamEnded();
    m_meter.record(at(kNow));
    m_meter.removeAllRecords();
    EXPECT_TRUE(m_meter.records().empty());
    EXPECT_EQ(m_meter.activeStreams(), 1);
}

namespace {

// The sums the meter must give, straight over every record.
struct Naive {
    std::vector<UsageRecord> all;

    std::vector<std::int64_t> perMinute(SystemTime now, int minutes) const {
        std::vector<std::int64_t> counts(static_cast<std::size_t>(minutes), 0);
        for (const auto& r : all) {
            const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now - r.date).count();
            if (age < 0 || age >= minutes * 60'000'000'000LL) continue;
            ++counts[static_cast<std::size_t>(minutes - 1 - age / 60'000'000'000LL)];
        }
        return counts;
    }
    UsageTotals totals(SystemTime since) const {
        UsageTotals t;
        std::int64_t reasoning = 0;
        for (const auto& r : all) {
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
    std::map<ProviderID, std::int64_t> breakdown(SystemTime since) const {
        std::map<ProviderID, std::int64_t> m;
        for (const auto& r : all)
            if (r.date >= since) ++m[r.provider];
        return m;
    }
};

std::map<ProviderID, std::int64_t> asMap(const std::vector<ProviderCount>& counts) {
    std::map<ProviderID, std::int64_t> m;
    for (const auto& c : counts) m[c.provider] = c.count;
    return m;
}

// A record with random figures; costs are multiples of 1/1024, so sums in any order are exact.
UsageRecord randomRecord(std::mt19937_64& rng, SystemTime date) {
    UsageRecord r =
        at(date, allProviderCases()[rng() % 4], rng() % 5 == 0 ? 400 + static_cast<int>(rng() % 200) : 200);
    r.usage.inputTokens = static_cast<std::int64_t>(rng() % 5000);
    r.usage.outputTokens = static_cast<std::int64_t>(rng() % 3000);
    if (rng() % 3 == 0) r.usage.reasoningTokens = static_cast<std::int64_t>(rng() % 100);
    if (rng() % 2 == 0) r.estimatedCost = static_cast<double>(rng() % 4096) / 1024.0;
    return r;
}

// Sets TZ for the scope (POSIX rules, so no time-zone database is needed).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

// The start of the local calendar day that holds `t`, as a screen computes it.
SystemTime localMidnight(SystemTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST_F(UsageMeterTest, SlidingWindowsEqualTheNaiveCountsOverManyRecords) {
    // More records than are kept whole, at nanosecond dates, some exactly on window edges, some
    // in the future and some older than every window.
    std::mt19937_64 rng(7);
    Naive naive;
    const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(kNow.time_since_epoch()).count();
    for (int i = 0; i < 3 * static_cast<int>(UsageMeter::kKeptRecords); ++i) {
        std::int64_t age = static_cast<std::int64_t>(rng() % 1'000'000'000'000ULL) - 60'000'000'000LL;
        if (i % 50 == 0) age = static_cast<std::int64_t>(rng() % 17) * 60'000'000'000LL;  // an edge
        const SystemTime date{std::chrono::nanoseconds(nowNs - age)};
        naive.all.push_back(randomRecord(rng, date));
    }
    std::sort(naive.all.begin(), naive.all.end(),
              [](const auto& a, const auto& b) { return a.date < b.date; });
    for (const auto& r : naive.all) m_meter.record(r);
    for (int minutes : {1, 2, 14, 15})
        EXPECT_EQ(m_meter.requestsPerMinute(minutes), naive.perMinute(kNow, minutes)) << minutes;
}

TEST_F(UsageMeterTest, TotalsFromLocalMidnightsEqualTheNaiveSumsAfterFolding) {
    // Five days around the start of daylight-saving time in New York (8 March 2026), records at
    // random nanosecond dates, far more than are kept whole, arriving in date order.
    std::mt19937_64 rng(11);
    Naive naive;
    const std::int64_t first = 1'772'600'000;  // 4 March 2026, 05:33 UTC
    const std::int64_t span = 5 * 86'400;
    for (int i = 0; i < 40'000; ++i) {
        const auto ns = (first + static_cast<std::int64_t>(rng() % span)) * 1'000'000'000LL +
                        static_cast<std::int64_t>(rng() % 1'000'000'000);
        naive.all.push_back(randomRecord(rng, SystemTime{std::chrono::nanoseconds(ns)}));
    }
    std::sort(naive.all.begin(), naive.all.end(),
              [](const auto& a, const auto& b) { return a.date < b.date; });
    for (const auto& r : naive.all) m_meter.record(r);
    ASSERT_EQ(m_meter.records().size(), UsageMeter::kKeptRecords);

    for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45", "<+0530>-5:30",
                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "<-0930>9:30"}) {
        ScopedTimeZone zone(tz);
        for (std::int64_t day = 0; day <= 6; ++day) {
            const SystemTime since =
                localMidnight(fromUnixSeconds(static_cast<double>(first + day * 86'400)));
            EXPECT_EQ(m_meter.totals(since), naive.totals(since)) << tz << " day " << day;
            EXPECT_EQ(asMap(m_meter.providerBreakdown(since)), naive.breakdown(since))
                << tz << " day " << day;
        }
    }
    // Any moment among the records still kept whole is exact too.
    const SystemTime recent = m_meter.records().front().date + 1ns;
    EXPECT_EQ(m_meter.totals(recent), naive.totals(recent));
    EXPECT_EQ(m_meter.totals(SystemTime{}), naive.totals(SystemTime{}));
}

TEST_F(UsageMeterTest, QuarterHoursOlderThanTheirHistoryStillCountFromBeforeTheFirstRecord) {
    std::mt19937_64 rng(3);
    Naive naive;
    const std::int64_t first = 1'760'000'400;  // a quarter-hour boundary
    for (int i = 0; i < 12'000; ++i)           // twenty days, one record every 144 s
        naive.all.push_back(randomRecord(rng, fromUnixSeconds(static_cast<double>(first + i * 144))));
    for (const auto& r : naive.all) m_meter.record(r);
    const SystemTime start = fromUnixSeconds(static_cast<double>(first));
    EXPECT_EQ(m_meter.totals(start), naive.totals(start));
    const SystemTime tenDaysOn = fromUnixSeconds(static_cast<double>(first + 10 * 86'400));
    EXPECT_EQ(m_meter.totals(tenDaysOn), naive.totals(tenDaysOn));
    m_meter.removeAllRecords();
    EXPECT_EQ(m_meter.totals(start), UsageTotals{});
}

TEST(UsageRecord, RoundTripsAndLeavesOutAbsentOptionals) {
    UsageRecord r = at(fromUnixSeconds(1'800'000'000), ProviderID::gemini, 429);
    r.namespacedModelID = "gemini/flash";
    r.usage = {3, 4, std::nullopt};
    r.latency = 0.25;
    auto plain = toJson(r);
    EXPECT_FALSE(plain.contains("localKeyName"));
    EXPECT_FALSE(plain.contains("estimatedCost"));
    EXPECT_EQ(plain.at("provider"), "gemini");
    EXPECT_EQ(usageRecordFromJson(plain).value(), r);

    r.localKeyName = "CLI";
    r.estimatedCost = 0.001;
    r.streamed = true;
    EXPECT_EQ(usageRecordFromJson(toJson(r)).value(), r);

    plain.erase("usageEstimated");
    EXPECT_FALSE(usageRecordFromJson(plain));
}
