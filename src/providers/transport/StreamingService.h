#pragma once

#include "core/ProviderID.h"
#include "core/Result.h"
#include "providers/ProviderError.h"
#include "providers/http/HTTPTypes.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/UpstreamRequest.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::providers {

// The one HTTP client of all upstream traffic: one libcurl multi handle per event-loop worker,
// driven by that worker's reactor, so connections are pooled and reused across the requests of a
// worker and an exchange needs no other thread. Coroutines never block on the network: they await
// completions posted to their own executor.
//
// Every failure is a ProviderError: a status outside 2xx is classified by ProviderError::from, a
// failed exchange is networkError (a time-out has NetworkFailure::timedOut set), a cancelled call
// is cancelled. The provider only labels errors.
class StreamingService {
public:
    // Waits between the tries of a buffered call; replaced in tests to record the waits and skip them.
    using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;

    struct Options {
        // Event data a stream holds for a slow consumer before its transfer is paused.
        std::size_t streamBufferBytes = 64 * 1024;
        // The longest life of one exchange, whatever happens.
        std::chrono::milliseconds resourceTimeout{900'000};
        // Empty: a steady_timer on the caller's executor.
        Sleep retrySleep;
        // How much of one upstream answer is held, far above any real answer. Past a limit the
        // exchange ends at once with invalidResponse (status 502 toward the client, or the
        // in-stream error frame): a broken or hostile upstream cannot grow the process without end.
        struct AnswerLimits {
            std::size_t bodyBytes = 64u * 1024 * 1024;  // a whole 2xx body of a buffered call
            std::size_t errorBodyBytes = 1024 * 1024;   // an answer outside 2xx, or JSON in place of a stream
            std::size_t lineBytes = 8u * 1024 * 1024;   // one line of an event stream
            std::size_t eventBytes = 8u * 1024 * 1024;  // the lines of one event together
        } answerLimits;
    };

    // The process-wide instance, created on first use (safe from any thread) and never replaced.
    static StreamingService& shared();

    explicit StreamingService(Options options);
    StreamingService();
    ~StreamingService();
    StreamingService(const StreamingService&) = delete;
    StreamingService& operator=(const StreamingService&) = delete;

    // Sends the request unchanged (method included; the direct clients use it for GET too) and
    // returns the body of a 2xx answer. A 429 or a status of 500 and above is tried again, three
    // tries at most: after the wait of a Retry-After header holding a plain number of seconds,
    // else 4 s after the first try and 8 s after the second. A Retry-After above 60 seconds ends
    // the call at once (a 429 then carries that wait), and so does a wait that would end past the
    // request's `retriesBefore`. Exchange failures are not retried. A 2xx answer (of at most
    // OffloadPool::kInlineParseBytes) holding the upstream's error where an answer should be
    // (AnswerShape::streamError) is that error, tried again when it is a rate limit or a server
    // error of 500 and above.
    // Cancelling the awaiting coroutine removes the transfer at once and gives `cancelled`.
    boost::asio::awaitable<Result<std::string, ProviderError>> postJSON(UpstreamRequest request,
                                                                        ProviderID provider);

    // Starts the exchange at once and returns the stream its events are read from. Never retried.
    // A status outside 2xx ends the stream with the classified error over the whole error body; a
    // 2xx answer that is not an uncompressed event stream ("Content-Type: text/event-stream") ends
    // it with invalidResponse before any event, unless it is a JSON body holding the upstream's
    // error (AnswerShape::streamError), which ends it with that error. Either body is kept up to
    // the error answer's limit and read by the stream's consumer off the worker when it is larger
    // than OffloadPool::kInlineParseBytes.
    std::unique_ptr<SSEStream> sseEvents(UpstreamRequest request, ProviderID provider);

    // Replaces the wait between buffered tries (empty: the real timer). Set it before calls start.
    void setRetrySleep(Sleep sleep);

    // The wait a Retry-After value asks for: the whole text must be a decimal number of seconds
    // (optional sign, digits, optional fraction and exponent; no spaces). Nothing for any other
    // text, and nothing for a negative, non-finite or absurdly large value (the default wait applies).
    static std::optional<double> retryAfterSeconds(std::string_view value);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmo::providers
