#include "providers/anthropic/ThinkingBlockCache.h"

#include "core/time/Clock.h"
#include "support/TranslatorTestHelpers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

namespace bj = boost::json;
using velmo::providers::ThinkingBlockCache;
using velmo::test::parseJSON;
using namespace std::chrono_literals;

namespace {

// A monotonic clock moved by hand.
class ManualClock : public velmo::core::Clock {
public:
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_now; }
    void advance(std::chrono::seconds d) { m_now += d; }

private:
    std::chrono::steady_clock::time_point m_now{};
};

struct ThinkingBlockCacheTest : ::testing::Test {
    ManualClock clock;
    void SetUp() override { velmo::core::Clock::install(&clock); }
    void TearDown() override { velmo::core::Clock::install(nullptr); }
};

bj::array blocks(std::string thinking) {
    return bj::array{
        bj::object{{"type", "thinking"}, {"thinking", std::move(thinking)}, {"signature", "sig"}},
        bj::object{{"type", "redacted_thinking"}, {"data", "opaque"}}};
}

}  // namespace

TEST_F(ThinkingBlockCacheTest, EveryCallOfAnAnswerFindsItsBlocksUntilTheyExpire) {
    ThinkingBlockCache cache(ThinkingBlockCache::Limits{1 << 20, 1 << 16, 600s});
    cache.remember({"toolu_a", "toolu_b"}, blocks("why"));
    ASSERT_TRUE(cache.blocksFor("toolu_a"));
    EXPECT_EQ(bj::value(*cache.blocksFor("toolu_a")), bj::value(blocks("why")));
    EXPECT_EQ(bj::value(*cache.blocksFor("toolu_b")), bj::value(blocks("why")));
    EXPECT_FALSE(cache.blocksFor("toolu_c"));

    // Nothing is kept without ids or without blocks.
    cache.remember({}, blocks("x"));
    cache.remember({"toolu_d"}, {});
    EXPECT_FALSE(cache.blocksFor("toolu_d"));

    clock.advance(599s);
    EXPECT_TRUE(cache.blocksFor("toolu_a"));
    clock.advance(1s);
    EXPECT_FALSE(cache.blocksFor("toolu_a"));
    cache.remember({"toolu_e"}, blocks("later"));  // expired entries leave on the next write
    EXPECT_EQ(cache.bytes(), bj::serialize(blocks("later")).size());
}

TEST_F(ThinkingBlockCacheTest, MemoryStaysWithinItsCap) {
    const std::size_t entry = bj::serialize(blocks(std::string(100, 'x'))).size();
    ThinkingBlockCache cache(ThinkingBlockCache::Limits{entry * 3, entry, 3600s});
    for (int i = 0; i < 5; ++i) cache.remember({"call_" + std::to_string(i)}, blocks(std::string(100, 'x')));
    EXPECT_LE(cache.bytes(), entry * 3);
    EXPECT_FALSE(cache.blocksFor("call_0"));  // the oldest answers went first
    EXPECT_FALSE(cache.blocksFor("call_1"));
    EXPECT_TRUE(cache.blocksFor("call_4"));

    // One answer larger than an entry may be is not kept at all.
    cache.remember({"big"}, blocks(std::string(200, 'y')));
    EXPECT_FALSE(cache.blocksFor("big"));
    EXPECT_TRUE(cache.blocksFor("call_4"));

    // A later answer with the same id replaces the earlier one; dropping the earlier one later
    // leaves the newer one in place.
    cache.remember({"call_2"}, blocks(std::string(100, 'z')));
    cache.remember({"call_5"}, blocks(std::string(100, 'x')));
    cache.remember({"call_6"}, blocks(std::string(100, 'x')));
    ASSERT_TRUE(cache.blocksFor("call_2"));
    EXPECT_EQ(cache.blocksFor("call_2")->at(0).at("thinking"), bj::value(std::string(100, 'z')));
}
