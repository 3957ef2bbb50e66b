// One attempt at one target: the refusals the target model implies, the provider key, and the
// choice of strategy; and the streaming attempt with its retries before the first upstream event.
#include "gateway/chat/ChatCompletionsRoute.h"

#include "core/ProviderFamily.h"
#include "gateway/Cancellation.h"
#include "providers/anthropic/AnthropicTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiTranslator.h"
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
namespace bj = boost::json;
using core::ProviderID;
using providers::ProviderError;

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(core::Clock::current().monotonicNow() - started).count();
}

}  // namespace

bool ChatCompletionsRoute::mustStreamUpstream(const core::AIModel& model) {
    if (model.parameterSupport.requiresStreaming) return true;
    return (model.provider == ProviderID::gemini && model.id == "gemini-3.1-pro-preview") ||
           (model.provider == ProviderID::together && model.id == "Qwen/Qwen3.5-9B") ||
           (model.provider == ProviderID::deepinfra && model.id == "google/gemini-2.5-pro");
}

void ChatCompletionsRoute::rememberThinking(providers::AnthropicTranslator::ToolLoopThinking thinking) const {
    if (thinkingBlocks) thinkingBlocks->remember(thinking.toolCallIDs, std::move(thinking.blocks));
}

bool ChatCompletionsRoute::mustStreamUpstream(const providers::ChatCompletionRequest& chat,
                                              const core::AIModel& model) {
    if (mustStreamUpstream(model)) return true;
    // DashScope thinks only in streamed answers: a whole request with thinking on is refused, so
    // it is streamed upstream and folded, keeping the reasoning.
    if (model.provider != ProviderID::qwen) return false;
    const bj::object body = providers::CompatAdjuster::adjustRequest(chat.raw, model, false);
    const auto* thinking = body.if_contains("enable_thinking");
    return thinking && *thinking == true;
}

bj::object ChatCompletionsRoute::upstreamBody(const providers::ChatCompletionRequest& chat,
                                              const core::AIModel& model, bool stream) const {
    switch (core::familyOf(model.provider)) {
        case core::ProviderFamily::anthropic: {
            providers::AnthropicTranslator::ThinkingLookup prior;
            if (thinkingBlocks)
                prior = [cache = thinkingBlocks.get()](std::string_view id) { return cache->blocksFor(id); };
            bj::object body = providers::AnthropicTranslator::buildRequest(chat, model, prior);
            body["stream"] = stream;
            return body;
        }
        case core::ProviderFamily::gemini:
            return providers::GeminiTranslator::buildRequest(chat, model);
        case core::ProviderFamily::openAICompatible:
            return providers::CompatAdjuster::adjustRequest(chat.raw, model, stream);
    }
    return {};
}

asio::awaitable<ChatCompletionsRoute::AttemptOutcome> ChatCompletionsRoute::attempt(
    std::shared_ptr<const providers::ChatCompletionRequest> chat, const RequestRouter::Resolution& resolution,
    const std::optional<core::APIKeyRecord>& localKey, const core::RequestLogBody& requestPreview) const {
    const core::AIModel& model = resolution.model;
    const ProviderID provider = model.provider;

    if (chat->hasTools() && !model.capabilities.tools)
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            provider, "`" + resolution.namespacedID + "` does not support tools/function calling"));
    if (chat->hasImageContent() && !model.capabilities.vision)
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            provider, "`" + resolution.namespacedID + "` does not accept image input"));

    ProviderKeyAnswer key = providerKey ? providerKey(provider) : ProviderKeyAnswer(std::nullopt);
    if (!key)
        co_return AttemptOutcome::failure(
            ProviderError::vaultUnreadable(provider, key.error().description()));
    if (!key.value()) co_return AttemptOutcome::failure(ProviderError::missingAPIKey(provider));
    const providers::UpstreamCall call(model, std::move(*key.value()));

    if (core::familyOf(provider) == core::ProviderFamily::gemini &&
        providers::GeminiTranslator::hasRemoteImageURL(*chat))
        co_return AttemptOutcome::failure(
            ProviderError::badRequest(ProviderID::gemini,
                                      "Gemini requires images as base64 data URIs \u2014 remote image URLs "
                                      "are not fetched by the router"));
    if (core::familyOf(provider) == core::ProviderFamily::anthropic)
        if (auto refusal = providers::AnthropicTranslator::imageTypeRefusal(*chat))
            co_return AttemptOutcome::failure(ProviderError::badRequest(provider, std::move(*refusal)));

    if (chat->stream) co_return co_await streamingAttempt(chat, resolution, call, localKey, requestPreview);
    if (mustStreamUpstream(*chat, model))
        co_return co_await aggregatedStreamingAttempt(chat, resolution, call, localKey, requestPreview);
    co_return co_await bufferedAttempt(chat, resolution, call, localKey, requestPreview);
}

asio::awaitable<ChatCompletionsRoute::AttemptOutcome> ChatCompletionsRoute::streamingAttempt(
    std::shared_ptr<const providers::ChatCompletionRequest> chat, const RequestRouter::Resolution& resolution,
    const providers::UpstreamCall& call, const std::optional<core::APIKeyRecord>& localKey,
    const core::RequestLogBody& requestPreview) const {
    const auto started = core::Clock::current().monotonicNow();
    const ProviderID provider = resolution.model.provider;

    for (int tryNumber = 1;; ++tryNumber) {
        // A client that has gone away (or a server that is stopping) starts no further try.
        if (wasCancelled(co_await asio::this_coro::cancellation_state))
            co_return AttemptOutcome::failure(ProviderError::cancelled());

        auto request = call.urlRequest(true, upstreamBody(*chat, resolution.model, true));
        if (!request) co_return AttemptOutcome::failure(request.error().asProviderError());

        std::unique_ptr<providers::SSEStream> stream =
            providers::StreamingService::shared().sseEvents(std::move(request.value()), provider);
        auto first = co_await stream->next();
        if (first) {
            // Committed: the first event arrived, or the upstream ended without any.
            const double ttfb = secondsSince(started);
            co_return AttemptOutcome::success(streamResult(std::move(chat), resolution, call, localKey,
                                                           std::move(stream), std::move(first.value()),
                                                           started, ttfb, requestPreview));
        }
        const ProviderError error = first.error();
        stream.reset();  // ends this try's transfer before any wait

        if (wasCancelled(co_await asio::this_coro::cancellation_state))
            co_return AttemptOutcome::failure(ProviderError::cancelled());
        if (!RetryTiming::isRetried(error) || tryNumber >= retryPolicy.maxAttempts)
            co_return AttemptOutcome::failure(error);

        const double delay = RetryTiming::delaySeconds(retryPolicy, error, tryNumber, retryTiming.drawUnit());
        try {
            co_await retryTiming.wait(RetryTiming::toNanoseconds(delay));
        } catch (...) {
            // A wait cut short is not an error; the cancellation check before the next try decides.
        }
    }
}

}  // namespace velmo::gateway
