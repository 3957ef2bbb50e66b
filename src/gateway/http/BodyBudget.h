#pragma once

#include <cstddef>
#include <mutex>

namespace velmo::gateway {

// The memory that request bodies being received or answered may hold at once, over all
// connections: `budget` for any body, and beyond it a `reserve` that only small bodies may draw on,
// so that ordinary requests still get in while large uploads hold the whole budget. Every body is
// charged, however small; the two together bound them all. Thread-safe.
class BodyBudget {
public:
    // Sets the bounds; call before any lease is taken.
    void configure(std::size_t budget, std::size_t reserve);

    // The share one request holds, given back when the lease ends.
    class Lease {
    public:
        explicit Lease(BodyBudget& budget) : m_budget(budget) {}
        ~Lease() { release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Grows the share to `bytes` (a smaller figure changes nothing): from the budget, and
        // while the body is `small` from the reserve for what the budget no longer has. A body
        // that is no longer small moves what it holds of the reserve to the budget. False, and
        // no change, when that does not fit.
        bool growTo(std::size_t bytes, bool small);
        void release();

    private:
        BodyBudget& m_budget;
        std::size_t m_fromBudget = 0;
        std::size_t m_fromReserve = 0;
    };

    // The bytes all leases hold now, budget and reserve together.
    std::size_t held() const;

private:
    mutable std::mutex m_mutex;  // held only to look at and change the two figures below
    std::size_t m_held = 0;
    std::size_t m_reserveHeld = 0;
    std::size_t m_budget = 0;
    std::size_t m_reserve = 0;
};

}  // namespace velmo::gateway
