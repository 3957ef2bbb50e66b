/*
 * Tests that BodyPace, once started at a head time with a rule, judges a body by the bytes
 * received since its last check: each window must bring at least the minimum, and the whole body
 * must end within the bound. Each test feeds bytes with received(), calls check() at chosen
 * offsets from the head and compares the verdict; nextCheck() gives the moment the next verdict
 * falls due.
 */
#include "gateway/http/BodyPace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace velmo::gateway {
namespace {

using namespace std::chrono_literals;
using Verdict = BodyPace::Verdict;

// A body held to 64 KiB per 15 s and 600 s in all, driven by a clock of its own: each step lets
// `bytes` arrive `at` that many seconds after the head, then checks the rule then.
TEST(BodyPace, ABodyMustKeepItsMinimumRateInEveryWindowAndEndWithinTheBound) {
    // 64 * 1024 is 65,536 bytes, so each 15 s window needs at least that many; 600 s ends the body
    // however fast it comes.
    const BodyPace::Rule rule{64 * 1024, 15s, 600s};
    struct Step {
        std::chrono::seconds at;
        std::size_t bytes;
        Verdict expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Trace for "one byte short": 65,536 bytes by 15 s keep waiting, but only 65,535 more by 30 s
    // fall below the window's minimum, so the verdict is tooSlow.
    const Case cases[] = {
        {"steady 200 KB/s past the old absolute minute",
         {{15s, 3'000'000, Verdict::keepWaiting},
          {30s, 3'000'000, Verdict::keepWaiting},
          {45s, 3'000'000, Verdict::keepWaiting},
          {60s, 3'000'000, Verdict::keepWaiting},
          {75s, 3'000'000, Verdict::keepWaiting},
          {90s, 3'000'000, Verdict::keepWaiting}}},
        {"exactly the minimum in each window",
         {{15s, 65536, Verdict::keepWaiting}, {30s, 65536, Verdict::keepWaiting}}},
        {"one byte short in the second window",
         {{15s, 65536, Verdict::keepWaiting}, {30s, 65535, Verdict::tooSlow}}},
        {"stalled after the head", {{15s, 0, Verdict::tooSlow}}},
        {"plenty once, then a trickle: the earlier surplus is not carried over",
         {{15s, 10'000'000, Verdict::keepWaiting}, {30s, 100, Verdict::tooSlow}}},
        {"checked before the window ends: no verdict yet",
         {{10s, 0, Verdict::keepWaiting}, {15s, 0, Verdict::tooSlow}}},
        {"a check that comes late counts the bytes since the last window",
         {{15s, 65536, Verdict::keepWaiting},
          {40s, 65536, Verdict::keepWaiting},
          {45s, 0, Verdict::tooSlow}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto head = BodyPace::Clock::time_point() + 1h;
        BodyPace pace;
        pace.start(head, rule);
        for (const Step& step : c.steps) {
            // Bytes are counted before the check, so they belong to the window that this check
            // closes.
            pace.received(step.bytes);
            EXPECT_EQ(pace.check(head + step.at), step.expected) << "at " << step.at.count() << " s";
        }
    }
}

TEST(BodyPace, TheBoundEndsEvenASteadyBodyAndIsCheckedInTime) {
    const auto head = BodyPace::Clock::time_point() + 1h;
    BodyPace pace;
    pace.start(head, {1024, 15s, 40s});
    EXPECT_EQ(pace.nextCheck(), head + 15s);
    // Each window brings 1 MiB (1 << 20), far above the 1,024 minimum, so the later tooLong
    // verdict can only come from the 40 s bound.
    for (const auto at : {15s, 30s}) {
        pace.received(1 << 20);
        EXPECT_EQ(pace.check(head + at), Verdict::keepWaiting);
    }
    // The next window would end at 45 s; the bound comes first.
    EXPECT_EQ(pace.nextCheck(), head + 40s);
    pace.received(1 << 20);
    EXPECT_EQ(pace.check(head + 40s), Verdict::tooLong);

    // Without a window, only the bound holds.
    pace.start(head, {1024, 0s, 40s});
    EXPECT_EQ(pace.nextCheck(), head + 40s);
    EXPECT_EQ(pace.check(head + 39s), Verdict::keepWaiting);
    EXPECT_EQ(pace.check(head + 40s), Verdict::tooLong);
}

}  // namespace
}  // namespace velmo::gateway
