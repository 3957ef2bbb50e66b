#pragma once

#include <chrono>
#include <cstddef>

namespace velmo::gateway {

// The pace a request body must keep once its head is in: at least `minimumBytes` in every
// `window` until it is whole, and the whole body within `bound`. A body sent slowly but steadily
// is taken, however large; one that stalls gives its connection back within a window. The clock
// is the caller's (every time is passed in), so the rule is checked without waiting.
class BodyPace {
public:
    using Clock = std::chrono::steady_clock;

    struct Rule {
        std::size_t minimumBytes = 0;
        std::chrono::milliseconds window{0};
        std::chrono::milliseconds bound{0};
    };

    enum class Verdict {
        keepWaiting,  // the body keeps its pace: wait for it until `nextCheck`
        tooSlow,      // less than `minimumBytes` arrived in the window just ended
        tooLong,      // the body is not whole within `bound`
    };

    // The body's wait begins at `now`.
    void start(Clock::time_point now, const Rule& rule);
    // Bytes of the body that have arrived.
    void received(std::size_t bytes) { m_inWindow += bytes; }
    // When the rule must be checked next: the end of the current window, or the bound if sooner.
    Clock::time_point nextCheck() const;
    // The rule at `now`; a window that has ended with enough bytes is followed by the next one.
    Verdict check(Clock::time_point now);

private:
    Rule m_rule;
    Clock::time_point m_windowEnd;
    Clock::time_point m_boundEnd;
    std::size_t m_inWindow = 0;
};

}  // namespace velmo::gateway
