#include "gateway/chat/StreamingAttempt.h"

#include "core/time/Clock.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/RetryTiming.h"
#include "gateway/chat/StreamRelay.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/StreamingService.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
using core::ProviderID;
using providers::ProviderError;

asio::awaitable<AttemptOutcome> StreamingAttempt::run(std::shared_ptr<const ChatContext> shared,
                                                      AttemptTarget target) {
    const auto started = core::Clock::current().monotonicNow();
    const ChatContext& context = *shared;
    const RequestRouter::Resolution& resolution = target.resolution;
    const ProviderID provider = resolution.model.provider;

    for (int tryNumber = 1;; ++tryNumber) {
        // A client that has gone away (or a server that is stopping) starts no further try.
        if (wasCancelled(co_await asio::this_coro::cancellation_state))
            co_return AttemptOutcome::failure(ProviderError::cancelled());

        auto request = co_await context.upstreamRequest(target, true);
        if (!request) co_return AttemptOutcome::failure(request.error().asProviderError());

        std::unique_ptr<providers::SSEStream> stream =
            providers::StreamingService::shared().sseEvents(std::move(request.value()), provider);
        auto first = co_await stream->next();
        if (first) {
            // Committed: the first event arrived, or the upstream ended without any.
            const double ttfb = core::secondsSince(started);
            co_return AttemptOutcome::success(StreamRelay::answer(shared, target, std::move(stream),
                                                                  std::move(first.value()), started, ttfb));
        }
        const ProviderError error = first.error();
        stream.reset();  // ends this try's transfer before any wait

        if (wasCancelled(co_await asio::this_coro::cancellation_state))
            co_return AttemptOutcome::failure(ProviderError::cancelled());
        if (!RetryTiming::isRetried(error) || tryNumber >= context.retryPolicy.maxAttempts)
            co_return AttemptOutcome::failure(error);

        const double delay =
            RetryTiming::delaySeconds(context.retryPolicy, error, tryNumber, context.retryTiming.drawUnit());
        try {
            co_await context.retryTiming.wait(RetryTiming::toNanoseconds(delay));
        } catch (...) {
            // A wait cut short is not an error; the cancellation check before the next try decides.
        }
    }
}

}  // namespace velmo::gateway
