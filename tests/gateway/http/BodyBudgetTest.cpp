#include "gateway/http/BodyBudget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace velmo::gateway {
namespace {

// A budget of 1,000 with a reserve of 100 for small bodies. Each step grows one of a few leases
// (small or not) and tells whether it fits and what all leases hold then.
TEST(BodyBudget, LargeBodiesStopAtTheBudgetAndSmallOnesGoOnInTheReserve) {
    struct Step {
        int lease;
        std::size_t bytes;
        bool small;
        bool fits;
        std::size_t heldAfter;  // budget and reserve together
        bool release = false;   // the lease ends instead (bytes, small and fits unused)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a large body up to the budget, not a byte past it",
         {{0, 600, false, true, 600}, {1, 400, false, true, 1000}, {1, 401, false, false, 1000}}},
        {"a small body draws on the reserve once the budget is spent, up to the reserve",
         {{0, 950, false, true, 950},
          {1, 40, true, true, 990},
          {2, 60, true, true, 1050},  // the budget's last 10, then 50 of the reserve
          {3, 51, true, false, 1050},
          {3, 50, true, true, 1100},
          {1, 41, true, false, 1100}}},
        {"a large body never draws on the reserve",
         {{0, 1000, false, true, 1000}, {1, 1, false, false, 1000}, {1, 1, true, true, 1001}}},
        {"a small body that grows large moves its reserve share to the budget, when it fits",
         {{0, 900, false, true, 900},
          {1, 150, true, true, 1050},    // 100 from the budget, 50 from the reserve
          {1, 160, false, false, 1050},  // 60 more for the budget: it has none left
          {0, 0, false, true, 1050},     // (a smaller figure changes nothing)
          {2, 50, true, true, 1100}}},   // the reserve still holds the 50 of lease 1
        {"once moved, the reserve is free again",
         {{0, 800, false, true, 800},
          {1, 250, true, true, 1050},  // 200 + 50
          {0, 0, false, true, 250, true},
          {1, 190, false, true, 250},  // stays at its 250, now all of it from the budget
          {2, 751, false, false, 250},
          {2, 750, false, true, 1000},
          {3, 100, true, true, 1100}}},
        {"a smaller figure changes nothing, also for a small body in the reserve",
         {{0, 1000, false, true, 1000}, {1, 80, true, true, 1080}, {1, 10, true, true, 1080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyBudget budget;
        budget.configure(1000, 100);
        std::vector<std::unique_ptr<BodyBudget::Lease>> leases;
        for (int i = 0; i < 4; ++i) leases.push_back(std::make_unique<BodyBudget::Lease>(budget));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            if (s.release)
                leases[s.lease]->release();
            else
                EXPECT_EQ(leases[s.lease]->growTo(s.bytes, s.small), s.fits);
            EXPECT_EQ(budget.held(), s.heldAfter);
        }
        // Every lease gives back all it holds, from the budget and from the reserve.
        leases.clear();
        EXPECT_EQ(budget.held(), 0u);
        BodyBudget::Lease whole(budget);
        EXPECT_TRUE(whole.growTo(1000, false));
        BodyBudget::Lease reserve(budget);
        EXPECT_TRUE(reserve.growTo(100, true));
        reserve.release();
        whole.release();
        EXPECT_EQ(budget.held(), 0u);
    }
}

}  // namespace
}  // namespace velmo::gateway
