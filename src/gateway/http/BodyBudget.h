#pragma once

#include <atomic>
#include <cstddef>

namespace velmo::gateway {

// The request body bytes that all connections together may hold at once. A body larger than
// `alwaysAdmitted` is refused once it would pass `budget`; a smaller one is always taken (small
// requests are never refused for it). Thread-safe.
class BodyBudget {
public:
    // Sets the bounds; call before any lease is taken.
    void configure(std::size_t budget, std::size_t alwaysAdmitted);

    // The share of the budget one request holds, given back when the lease ends.
    class Lease {
    public:
        explicit Lease(BodyBudget& budget) : m_budget(budget) {}
        ~Lease() { release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Grows the share to `bytes`; false (and no change) when that would pass the budget and
        // the body is larger than what is always admitted.
        bool growTo(std::size_t bytes);
        void release();

    private:
        BodyBudget& m_budget;
        std::size_t m_held = 0;
    };

    // The bytes all leases hold now.
    std::size_t held() const { return m_held.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> m_held{0};
    std::size_t m_budget = 0;
    std::size_t m_alwaysAdmitted = 0;
};

}  // namespace velmo::gateway
