/*
 * Decides which provider failures a streaming attempt tries again and how long it waits between
 * tries, using full jitter: a random unit in [0, 1] scales an exponentially growing delay capped
 * at maxDelay. The resulting seconds are converted to saturating nanoseconds and slept through
 * either the injected seams or the real random source and steady_timer.
 */
#include "gateway/chat/RetryTiming.h"

#include "core/crypto/Random.h"
#include "providers/ProviderError.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmo::gateway {

namespace asio = boost::asio;
using providers::ProviderError;

bool RetryTiming::isRetried(const ProviderError& error) {
    switch (error.kind()) {
        case ProviderError::Kind::networkError:
        case ProviderError::Kind::rateLimited:
            return true;
        case ProviderError::Kind::serverError:
            // A server error is only retried for 429 or a 5xx status; for example, a 404 reported
            // as a server error ends the target.
            return error.status() == 429 || (error.status() >= 500 && error.status() <= 599);
        case ProviderError::Kind::invalidAPIKey:
        case ProviderError::Kind::badRequest:
        case ProviderError::Kind::invalidResponse:
        case ProviderError::Kind::missingAPIKey:
        case ProviderError::Kind::noModelAvailable:
        case ProviderError::Kind::cancelled:
        case ProviderError::Kind::vaultUnreadable:
            return false;
    }
    // Reached only for a kind value outside the listed enumerators.
    return false;
}

double RetryTiming::delaySeconds(const RetryPolicy& policy, const ProviderError& error, int tryNumber,
                                 double unit) {
    const double maxDelay = std::max(0.0, policy.maxDelay);
    // A positive retry-after is used as is, without jitter. For example, retry-after 20 under the
    // default maxDelay of 8 waits 8 seconds.
    if (error.kind() == ProviderError::Kind::rateLimited && error.retryAfter() && *error.retryAfter() > 0)
        return std::min(maxDelay, *error.retryAfter());
    // 2^(n-1) overflows to infinity for absurd try numbers; min() then yields maxDelay.
    const double grown = std::max(0.0, policy.baseDelay) * std::ldexp(1.0, std::max(0, tryNumber - 1));
    // With the defaults, try 3 grows to 0.5 × 4 = 2 seconds, and a unit of 0.25 then waits 0.5
    // seconds. Try 6 grows to 16 and is capped at 8. Negative policy values are clamped to 0
    // first.
    const double cap = std::min(maxDelay, grown);
    return std::clamp(unit, 0.0, 1.0) * cap;
}

std::chrono::nanoseconds RetryTiming::toNanoseconds(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);  // also NaN
    // The fraction is dropped, so 1.5e-9 seconds gives 1 nanosecond.
    const double ns = std::floor(seconds * 1e9);
    constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
    // The comparison is done in double because the maximum rep converts to 2^63, so anything at or
    // above it saturates rather than overflowing the cast.
    if (ns >= static_cast<double>(kMax)) return std::chrono::nanoseconds(kMax);
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ns));
}

double RetryTiming::drawUnit() const {
    // An injected source's value is returned as is; delaySeconds clamps it to [0, 1] anyway.
    if (random) return random();
    std::uint8_t bytes[8];
    core::fillRandom(bytes);
    std::uint64_t r = 0;
    // The eight bytes form a 64-bit integer, most significant byte first. Only its low 53 bits are
    // kept, since a double holds every integer up to 2^53 exactly.
    for (std::uint8_t b : bytes) r = (r << 8) | b;
    constexpr std::uint64_t kSteps = std::uint64_t{1} << 53;
    // 2^53 equal steps over the closed interval: k / (2^53 - 1) for k in [0, 2^53 - 1].
    return static_cast<double>(r & (kSteps - 1)) / static_cast<double>(kSteps - 1);
}

asio::awaitable<void> RetryTiming::wait(std::chrono::nanoseconds duration) const {
    if (sleep) {
        co_await sleep(duration);
        co_return;
    }
    // The timer runs on the awaiting coroutine's own executor, so a cancellation of that coroutine
    // can reach the wait.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    // A cut-short wait is not an error here; the caller looks at the cancellation state.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace velmo::gateway
