/*
 * Keeps the shared count of body bytes under one mutex. `configure` sets the two bounds, and each
 * Lease's `growTo` raises its share, drawing on the budget first and on the reserve while the body
 * is small. `release` gives back both parts, and `held` sums them. Each Lease keeps its own split,
 * so release subtracts exactly what it added.
 */
#include "gateway/http/BodyBudget.h"

#include <algorithm>

namespace velmo::gateway {

void BodyBudget::configure(std::size_t budget, std::size_t reserve) {
    const std::lock_guard lock(m_mutex);
    m_budget = budget;
    m_reserve = reserve;
}

std::size_t BodyBudget::held() const {
    const std::lock_guard lock(m_mutex);
    return m_held + m_reserveHeld;
}

bool BodyBudget::Lease::growTo(std::size_t bytes, bool small) {
    BodyBudget& b = m_budget;
    const std::lock_guard lock(b.m_mutex);
    // The share never shrinks: a lease holding 100 that asks for 60 keeps 100 and adds nothing.
    const std::size_t share = std::max(bytes, m_fromBudget + m_fromReserve);
    // This is clamped to zero when more is held than the budget allows, for example after
    // `configure` lowered it.
    const std::size_t budgetLeft = b.m_budget - std::min(b.m_budget, b.m_held);
    if (!small) {
        // All of it from the budget, including what it held of the reserve while it was small.
        const std::size_t more = share - m_fromBudget;
        if (more > budgetLeft) return false;
        b.m_held += more;
        b.m_reserveHeld -= m_fromReserve;
        m_fromBudget = share;
        m_fromReserve = 0;
        return true;
    }
    const std::size_t more = share - m_fromBudget - m_fromReserve;
    // For example, with 10 left in the budget and `more` of 30, 10 comes from the budget and 20
    // must fit in the free reserve, or nothing changes.
    const std::size_t fromBudget = std::min(more, budgetLeft);
    const std::size_t fromReserve = more - fromBudget;
    if (fromReserve > b.m_reserve - std::min(b.m_reserve, b.m_reserveHeld)) return false;
    b.m_held += fromBudget;
    b.m_reserveHeld += fromReserve;
    m_fromBudget += fromBudget;
    m_fromReserve += fromReserve;
    return true;
}

void BodyBudget::Lease::release() {
    // A lease that holds nothing returns without taking the lock.
    if (m_fromBudget == 0 && m_fromReserve == 0) return;
    BodyBudget& b = m_budget;
    const std::lock_guard lock(b.m_mutex);
    b.m_held -= m_fromBudget;
    b.m_reserveHeld -= m_fromReserve;
    m_fromBudget = 0;
    m_fromReserve = 0;
}

}  // namespace velmo::gateway
