#pragma once

#include "gateway/chat/RetryPolicy.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace velmo::providers {
class ProviderError;
}

namespace velmo::gateway {

// How the streaming attempt paces its retries before the first upstream event: which failures are
// tried again, how long to wait (full jitter), and the two seams behind the wait, the random source
// and the sleep, which tests replace to run without delay. Empty seams mean the real ones.
struct RetryTiming {
    // A uniformly random number in the closed interval [0, 1] with 2^53 equal steps.
    using UnitRandom = std::function<double()>;
    // Waits the given time. A cancellation of the awaiting coroutine may cut it short (it may then
    // throw); the attempt checks for cancellation afterwards either way.
    using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;

    UnitRandom random;  // empty: drawn from the system CSPRNG
    Sleep sleep;        // empty: a steady_timer on the awaiting coroutine's executor

    // Network errors, rate limits and server errors with status 429 or 500–599 are tried again;
    // every other failure ends the target at once.
    static bool isRetried(const providers::ProviderError& error);

    // The wait after failed try `tryNumber` (1 for the first): a rate limit's positive retry-after
    // value capped at maxDelay, else `unit` × min(maxDelay, baseDelay × 2^(tryNumber − 1)).
    static double delaySeconds(const RetryPolicy& policy, const providers::ProviderError& error,
                               int tryNumber, double unit);

    // Seconds to whole nanoseconds, fraction dropped; negative or non-finite values give 0 and
    // values beyond the range saturate.
    static std::chrono::nanoseconds toNanoseconds(double seconds);

    double drawUnit() const;
    boost::asio::awaitable<void> wait(std::chrono::nanoseconds duration) const;
};

}  // namespace velmo::gateway
