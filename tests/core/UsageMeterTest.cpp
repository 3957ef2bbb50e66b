#include "core/UsageMeter.h"

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include <numeric>

using namespace velmo::core;
using namespace std::chrono_literals;

namespace {

class FixedClock : public Clock {
public:
    explicit FixedClock(SystemTime t) : m_t(t) {}
    SystemTime now() const override { return m_t; }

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

TEST(UsageRecordCoding, RoundTripsAndLeavesOutAbsentOptionals) {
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
