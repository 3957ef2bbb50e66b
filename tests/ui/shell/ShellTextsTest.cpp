/*
 * Table test of usageSummary: cost is rounded to two decimals ($0.123 to $0.12, $0.005 to $0.01)
 * and request counts beyond 32 bits print whole.
 */
#include "ui/shell/ShellTexts.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>

TEST(ShellTexts, UsageSummaryFormat) {
    struct Case {
        std::int64_t requests;
        double cost;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0.0, "0 req/min \u00B7 $0.00 today"},
        {3, 0.123, "3 req/min \u00B7 $0.12 today"},
        {12, 1234.5, "12 req/min \u00B7 $1234.50 today"},
        {5000000000LL, 0.005, "5000000000 req/min \u00B7 $0.01 today"},  // beyond 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(velmo::ui::usageSummary(c.requests, c.cost), QString::fromUtf8(c.expected));
}
