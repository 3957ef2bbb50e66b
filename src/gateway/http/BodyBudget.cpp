#include "gateway/http/BodyBudget.h"

namespace velmo::gateway {

void BodyBudget::configure(std::size_t budget, std::size_t alwaysAdmitted) {
    m_budget = budget;
    m_alwaysAdmitted = alwaysAdmitted;
}

bool BodyBudget::Lease::growTo(std::size_t bytes) {
    if (bytes <= m_held) return true;
    const std::size_t more = bytes - m_held;
    const std::size_t before = m_budget.m_held.fetch_add(more);
    if (bytes > m_budget.m_alwaysAdmitted && before + more > m_budget.m_budget) {
        m_budget.m_held.fetch_sub(more);
        return false;
    }
    m_held = bytes;
    return true;
}

void BodyBudget::Lease::release() {
    m_budget.m_held.fetch_sub(m_held);
    m_held = 0;
}

}  // namespace velmo::gateway
