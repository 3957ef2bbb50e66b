#pragma once

namespace velmo::gateway {

// How the streaming attempt repeats a target before its first upstream event. The defaults are the
// policy both gateway build sites use. `baseDelay` and `maxDelay` are seconds, finite and not
// negative; every wait is capped at `maxDelay`.
struct RetryPolicy {
    int maxAttempts = 3;  // upstream tries per target, the first included
    double baseDelay = 0.5;
    double maxDelay = 8.0;

    bool operator==(const RetryPolicy&) const = default;
};

}  // namespace velmo::gateway
