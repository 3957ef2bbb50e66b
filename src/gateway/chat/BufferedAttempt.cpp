// The buffered attempt: the ordinary strategy for a client that did not ask to stream. One whole
// upstream call (the transport itself repeats a 429 or 5xx answer), its answer translated or
// normalised into one chat.completion object and answered whole.
#include "gateway/chat/ChatCompletionsRoute.h"

#include "core/ProviderFamily.h"
#include "core/time/Clock.h"
#include "providers/anthropic/AnthropicTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
using core::ProviderID;
using providers::ChunkEmitter;
using providers::ProviderError;
using providers::RouteResult;

asio::awaitable<ChatCompletionsRoute::AttemptOutcome> ChatCompletionsRoute::bufferedAttempt(
    SharedChat chat, const RequestRouter::Resolution& resolution, const providers::UpstreamCall& call,
    const std::optional<core::APIKeyRecord>& localKey, const core::RequestLogBody& requestPreview) const {
    const RequestAccounting::Attempt accounted{resolution, localKey, core::Clock::current().monotonicNow(),
                                               false, requestPreview};
    const ProviderID provider = resolution.model.provider;
    const ChunkEmitter emitter(resolution.namespacedID);

    // A CallError (no endpoint) arrives as a networkError and is recorded like any other failure.
    auto upstream = co_await call.complete(upstreamBody(*chat, resolution.model, false));
    if (!upstream) {
        accounting().recordFailure(accounted, upstream.error());
        co_return AttemptOutcome::failure(upstream.error());
    }

    bj::object answer;
    switch (core::familyOf(provider)) {
        case core::ProviderFamily::anthropic:
            answer = providers::AnthropicTranslator::translateResponse(upstream.value(), emitter);
            rememberThinking(providers::AnthropicTranslator::toolLoopThinking(upstream.value()));
            break;
        case core::ProviderFamily::gemini:
            // A refused prompt is the client's problem, not the provider's: answered at once, not
            // recorded.
            if (auto reason = providers::GeminiTranslator::blockReason(upstream.value()))
                co_return AttemptOutcome::failure(ProviderError::badRequest(
                    ProviderID::gemini, "Gemini blocked the prompt (reason: " + *reason + ")"));
            answer = providers::GeminiTranslator::translateResponse(upstream.value(), emitter);
            break;
        case core::ProviderFamily::openAICompatible:
            answer = providers::CompatAdjuster::normalizeResponse(std::move(upstream.value()),
                                                                  resolution.namespacedID, provider);
            // Only a missing "usage" is estimated; one that is present, null included, stays.
            if (!answer.contains("usage")) answer["usage"] = estimatedUsage(*chat, responseText(answer));
            break;
    }

    std::string body = ChunkEmitter::serialize(answer);
    accounting().recordSuccess(accounted, answer.if_contains("usage"),
                               RequestAccounting::answerPreview(body, answer), std::nullopt);
    co_return AttemptOutcome::success(RouteResult::complete(
        providers::HTTPStatus{}, {{"Content-Type", "application/json"}}, std::move(body)));
}

}  // namespace velmo::gateway
