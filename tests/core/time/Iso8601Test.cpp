/*
 * Checks that UTC times are written and read as whole seconds in the Z form, that an offset is
 * applied when reading, and that malformed or impossible dates are rejected.
 */
#include "core/time/Iso8601.h"

#include <gtest/gtest.h>

using namespace velmo::core;

TEST(Iso8601, WritesAndReadsWholeSecondsUTC) {
    struct Case {
        double unix;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1740821400, "2025-03-01T09:30:00Z"},
        {1740821400.9, "2025-03-01T09:30:00Z"},  // fractions dropped
        {951782400, "2000-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatISO8601(fromUnixSeconds(c.unix)), c.text);
        auto back = parseISO8601(c.text);
        ASSERT_TRUE(back) << c.text;
        // The expected value is the input cut toward zero, so 1740821400.9 reads back as
        // 1740821400.
        EXPECT_EQ(toUnixSeconds(*back), static_cast<double>(static_cast<long long>(c.unix)));
    }
    EXPECT_EQ(toUnixSeconds(*parseISO8601("2025-03-01T11:30:00+02:00")), 1740821400);
    for (const char* bad : {"", "2025-03-01", "2025-02-30T00:00:00Z", "2025-03-01T24:00:00Z",
                            "2025-03-01T09:30:00", "2025-03-01T09:30:00Zjunk", "2025-03-01 09:30:00Z"})
        EXPECT_FALSE(parseISO8601(bad)) << bad;
}
