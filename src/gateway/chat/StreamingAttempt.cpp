#include "gateway/chat/StreamingAttempt.h"

#include "core/time/Clock.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/RequestAccounting.h"
#include "gateway/chat/RetryTiming.h"
#include "gateway/chat/StreamRelay.h"
#include "gateway/chat/StreamTranslation.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/StreamingService.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
using core::ProviderID;
using providers::ProviderError;

namespace {

// The frames held back while no content has come are bounded: past this many bytes of them the
// answer is committed all the same.
constexpr std::size_t kMostHeldBytes = 64 * 1024;

// How the opening of one try's stream ended: with the upstream's failure (a transport failure, an
// error the upstream sent before any content, or a stream that ended before any content and is no
// answer); or committed, at the answer's first content, at the end of a stream (or of its answer,
// StreamTranslation::ended) that is an answer (`ended`, its closing frames held already), or once
// the held frames reached their bound. `ttfb` is the time from the attempt's start to the first
// event (or to the end of a stream without any).
struct Opening {
    std::optional<ProviderError> failure;
    bool ended = false;
    double ttfb = 0;
};

// Reads one try's events until the answer can be committed: what the upstream sends before any
// content (the role, Anthropic's message start, pings, the usage) makes frames that wait in `held`,
// so that an upstream failing at that point, or ending without an answer, fails the try, which is
// then retried or moves on to the next target like any failure before the first event.
asio::awaitable<Opening> readOpening(providers::SSEStream& stream, StreamTranslation& translation,
                                     StreamTranslation::Frames& held,
                                     std::chrono::steady_clock::time_point started) {
    Opening opening;
    std::size_t heldBytes = 0;
    for (bool first = true;; first = false) {
        auto next = co_await stream.next();
        if (!next) {
            opening.failure = next.error();
            co_return opening;
        }
        if (first) opening.ttfb = core::secondsSince(started);
        if (next.value()) {
            const std::size_t before = held.size();
            if (auto upstreamError = translation.consume(*next.value(), held)) {
                opening.failure = std::move(upstreamError);
                co_return opening;
            }
            for (std::size_t i = before; i < held.size(); ++i) heldBytes += held[i].size();
            // The answer's own end, which may come with its first content, is read no further.
            if (!translation.ended()) {
                if (translation.hasContent() || heldBytes >= kMostHeldBytes) co_return opening;
                continue;
            }
        }
        // A stream that ended (or whose answer ended) before the commit is judged now, while its
        // failure (data but no answer, an answer cut off) can still fail the try: nothing has
        // reached the client.
        opening.ended = true;
        opening.failure = translation.finish(held);
        co_return opening;
    }
}

}  // namespace

asio::awaitable<AttemptOutcome> StreamingAttempt::run(std::shared_ptr<const ChatContext> shared,
                                                      AttemptTarget target) {
    const auto started = core::Clock::current().monotonicNow();
    const ChatContext& context = *shared;
    const RequestRouter::Resolution& resolution = target.resolution;
    const ProviderID provider = resolution.model.provider;
    // A try that fails for good before the answer is committed is recorded, as a buffered
    // attempt's failure is; a client that went away is not (nothing is for a stream it left).
    const auto failed = [&](ProviderError error) {
        if (error.kind() != ProviderError::Kind::cancelled)
            context.accounting.recordFailure(
                {resolution, target.localKey, started, true, target.requestPreview}, error);
        return AttemptOutcome::failure(std::move(error));
    };

    for (int tryNumber = 1;; ++tryNumber) {
        // A client that has gone away (or a server that is stopping) starts no further try.
        if (wasCancelled(co_await asio::this_coro::cancellation_state))
            co_return AttemptOutcome::failure(ProviderError::cancelled());

        auto request = co_await context.upstreamRequest(target, true);
        if (!request) co_return failed(request.error());

        std::unique_ptr<providers::SSEStream> stream =
            providers::StreamingService::shared().sseEvents(std::move(request.value()), provider);
        StreamTranslation translation(target.chat, resolution);
        StreamTranslation::Frames held;
        // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
        auto reading = readOpening(*stream, translation, held, started);
        Opening opening = co_await std::move(reading);
        if (!opening.failure) {
            // Committed: the answer's first content arrived, or the upstream or its answer ended;
            // after that end nothing more is read for the answer.
            if (opening.ended) {
                const asio::any_io_executor executor = co_await asio::this_coro::executor;
                providers::SSEStream::release(std::move(stream), executor);
            }
            co_return AttemptOutcome::success(StreamRelay::answer(shared, target, std::move(stream),
                                                                  std::move(translation), std::move(held),
                                                                  started, opening.ttfb));
        }
        const ProviderError error = std::move(*opening.failure);
        stream.reset();  // ends this try's transfer before any wait

        if (wasCancelled(co_await asio::this_coro::cancellation_state))
            co_return AttemptOutcome::failure(ProviderError::cancelled());
        if (!RetryTiming::isRetried(error) || tryNumber >= context.retryPolicy.maxAttempts)
            co_return failed(error);

        const double delay =
            RetryTiming::delaySeconds(context.retryPolicy, error, tryNumber, context.retryTiming.drawUnit());
        const std::chrono::nanoseconds wait = RetryTiming::toNanoseconds(delay);
        // Past the request's deadline no try starts, and a wait that would end there is not slept.
        if (!core::endsBefore(wait, target.deadline)) co_return failed(error);
        try {
            co_await context.retryTiming.wait(wait);
        } catch (...) {
            // A wait cut short is not an error; the cancellation check before the next try decides.
        }
    }
}

}  // namespace velmo::gateway
