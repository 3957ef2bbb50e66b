#include "gateway/http/BodyPace.h"

#include <algorithm>

namespace velmo::gateway {

void BodyPace::start(Clock::time_point now, const Rule& rule) {
    m_rule = rule;
    // Without a window only the bound holds.
    m_windowEnd = rule.window.count() > 0 ? now + rule.window : Clock::time_point::max();
    m_boundEnd = now + rule.bound;
    m_inWindow = 0;
}

BodyPace::Clock::time_point BodyPace::nextCheck() const {
    return std::min(m_windowEnd, m_boundEnd);
}

BodyPace::Verdict BodyPace::check(Clock::time_point now) {
    if (now >= m_boundEnd) return Verdict::tooLong;
    if (now < m_windowEnd) return Verdict::keepWaiting;
    if (m_inWindow < m_rule.minimumBytes) return Verdict::tooSlow;
    // The next window follows on from this one, even when the check comes late: a late timer
    // gives no body more time than the rule does.
    while (m_windowEnd <= now) m_windowEnd += m_rule.window;
    m_inWindow = 0;
    return Verdict::keepWaiting;
}

}  // namespace velmo::gateway
