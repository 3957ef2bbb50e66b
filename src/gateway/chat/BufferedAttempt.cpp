#include "gateway/chat/BufferedAttempt.h"

#include "core/ProviderFamily.h"
#include "core/time/Clock.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/RequestAccounting.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiResponseTranslator.h"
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

asio::awaitable<AttemptOutcome> BufferedAttempt::run() const {
    const providers::ChatCompletionRequest& chat = *m_target.chat;
    const RequestRouter::Resolution& resolution = m_target.resolution;
    const RequestAccounting& accounting = m_context.accounting;
    const RequestAccounting::Attempt accounted{
        resolution, m_target.localKey, core::Clock::current().monotonicNow(), false, m_target.requestPreview};
    const ProviderID provider = resolution.model.provider;
    const ChunkEmitter emitter(resolution.namespacedID);

    // A CallError (no endpoint) arrives as a networkError and is recorded like any other failure.
    auto built = co_await m_context.upstreamRequest(m_target, false);
    if (!built) {
        const ProviderError error = built.error().asProviderError();
        accounting.recordFailure(accounted, error);
        co_return AttemptOutcome::failure(error);
    }
    auto upstream = co_await m_target.call.completeRequest(std::move(built.value()));
    if (!upstream) {
        accounting.recordFailure(accounted, upstream.error());
        co_return AttemptOutcome::failure(upstream.error());
    }

    bj::object answer;
    switch (core::familyOf(provider)) {
        case core::ProviderFamily::anthropic:
            answer = providers::AnthropicResponseTranslator::translateResponse(upstream.value(), emitter);
            m_context.rememberThinking(
                providers::AnthropicResponseTranslator::toolLoopThinking(upstream.value()));
            break;
        case core::ProviderFamily::gemini:
            // A refused prompt is the client's problem, not the provider's: answered at once, not
            // recorded.
            if (auto reason = providers::GeminiResponseTranslator::blockReason(upstream.value()))
                co_return AttemptOutcome::failure(ProviderError::badRequest(
                    ProviderID::gemini, "Gemini blocked the prompt (reason: " + *reason + ")"));
            answer = providers::GeminiResponseTranslator::translateResponse(upstream.value(), emitter);
            break;
        case core::ProviderFamily::openAICompatible:
            answer = providers::CompatAdjuster::normalizeResponse(std::move(upstream.value()),
                                                                  resolution.namespacedID, provider);
            // Only a missing "usage" is estimated; one that is present, null included, stays.
            if (!answer.contains("usage"))
                answer["usage"] =
                    RequestAccounting::estimatedUsage(chat, RequestAccounting::responseText(answer));
            break;
    }

    std::string body = ChunkEmitter::serialize(answer);
    accounting.recordSuccess(accounted, answer.if_contains("usage"),
                             RequestAccounting::answerPreview(body, answer), std::nullopt);
    co_return AttemptOutcome::success(RouteResult::complete(
        providers::HTTPStatus{}, {{"Content-Type", "application/json"}}, std::move(body)));
}

}  // namespace velmo::gateway
