#pragma once

#include <chrono>

namespace velmo::gateway {

// How the streaming attempt repeats a target before its first upstream event, and how long a
// stream's opening is held back before the client is kept waiting instead. The defaults are the
// policy both gateway build sites use. `baseDelay` and `maxDelay` are seconds, finite and not
// negative; every wait is capped at `maxDelay`.
struct RetryPolicy {
    int maxAttempts = 3;  // upstream tries per target, the first included
    double baseDelay = 0.5;
    double maxDelay = 8.0;
    // While no content has come, a streamed request's answer is held back for `openingHold` from
    // the request's arrival, so that a failure meanwhile is an ordinary error answer with its
    // status. Past it the head goes out with an SSE comment line, and another follows after every
    // `keepAliveInterval` without content, through later tries, retry waits and fallbacks alike.
    std::chrono::milliseconds openingHold{5'000};
    std::chrono::milliseconds keepAliveInterval{10'000};

    bool operator==(const RetryPolicy&) const = default;
};

}  // namespace velmo::gateway
