/*
 * Runs one attempt at one routed target. `run` first turns away what the model cannot serve
 * (tools, image input, remote images for the Gemini family, image types for the Anthropic family)
 * and a missing or unreadable provider key; each of these returns a failure outcome rather than
 * throwing. It then moves the request, resolution, upstream call and log data into one
 * `AttemptTarget` and awaits exactly one strategy coroutine. The two `mustStreamUpstream`
 * overloads share the per-model rule, and the request overload adds the Qwen thinking test.
 */
#include "gateway/chat/UpstreamAttempt.h"

#include "core/AIModel.h"
#include "core/ProviderFamily.h"
#include "gateway/chat/AggregatedStreamingAttempt.h"
#include "gateway/chat/AttemptTarget.h"
#include "gateway/chat/BufferedAttempt.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/StreamingAttempt.h"
#include "providers/anthropic/AnthropicTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/json/object.hpp>

#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
using core::ProviderID;
using providers::ProviderError;

bool UpstreamAttempt::mustStreamUpstream(const core::AIModel& model) {
    if (model.parameterSupport.requiresStreaming) return true;
    // Apart from the catalog flag, only these three provider and model pairs qualify, and each id
    // must match exactly.
    return (model.provider == ProviderID::gemini && model.id == "gemini-3.1-pro-preview") ||
           (model.provider == ProviderID::together && model.id == "Qwen/Qwen3.5-9B") ||
           (model.provider == ProviderID::deepinfra && model.id == "google/gemini-2.5-pro");
}

bool UpstreamAttempt::mustStreamUpstream(const providers::ChatCompletionRequest& chat,
                                         const core::AIModel& model) {
    // The model rule comes first, so the member copy below is made only for a Qwen model that is
    // not already forced to stream.
    if (mustStreamUpstream(model)) return true;
    // DashScope thinks only in streamed answers: a whole request with thinking on is refused, so
    // it is streamed upstream and folded, keeping the reasoning.
    if (model.provider != ProviderID::qwen) return false;
    // Only top-level members decide the toggle; the messages, most of a large body, are not copied
    // for it.
    bj::object members;
    members.reserve(chat.raw.size());
    for (const auto& member : chat.raw)
        if (member.key() != "messages") members.emplace(member.key(), member.value());
    // The toggle is read from what the adjuster makes of these members for this model, not from
    // the client's raw body, so a value the adjuster sets or removes decides the outcome.
    const bj::object body = providers::CompatAdjuster::adjustRequest(std::move(members), model, false);
    const auto* thinking = body.if_contains("enable_thinking");
    // Only a JSON `true` counts; a missing member, `false` or a string leaves the request
    // non-streamed upstream.
    return thinking && *thinking == true;
}

asio::awaitable<AttemptOutcome> UpstreamAttempt::run(
    std::shared_ptr<const ChatContext> shared,
    std::shared_ptr<const providers::ChatCompletionRequest> request, RequestRouter::Resolution resolution,
    std::optional<core::APIKeyRecord> localKey, core::RequestLogBody requestPreview, std::size_t bodyBytes,
    std::chrono::steady_clock::time_point deadline) {
    const providers::ChatCompletionRequest& chat = *request;
    const core::AIModel& model = resolution.model;
    const ProviderID provider = model.provider;

    // Capability refusals come before the key lookup, so such a request fails as a bad request
    // even for a provider with no key configured.
    if (chat.hasTools() && !model.capabilities.tools)
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            provider, "`" + resolution.namespacedID + "` does not support tools/function calling"));
    if (chat.hasImageContent() && !model.capabilities.vision)
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            provider, "`" + resolution.namespacedID + "` does not accept image input"));

    const ChatContext& context = *shared;
    // With no key lookup installed, the answer is a successful empty one, so the request fails as
    // a missing key at the check below rather than as an unreadable vault.
    ChatContext::ProviderKeyAnswer key =
        context.providerKey ? context.providerKey(provider) : ChatContext::ProviderKeyAnswer(std::nullopt);
    if (!key)
        co_return AttemptOutcome::failure(
            ProviderError::vaultUnreadable(provider, key.error().description()));
    if (!key.value()) co_return AttemptOutcome::failure(ProviderError::missingAPIKey(provider));

    if (core::familyOf(provider) == core::ProviderFamily::gemini &&
        providers::GeminiTranslator::hasRemoteImageURL(chat))
        co_return AttemptOutcome::failure(
            ProviderError::badRequest(ProviderID::gemini,
                                      "Gemini requires images as base64 data URIs \u2014 remote image URLs "
                                      "are not fetched by the router"));
    if (core::familyOf(provider) == core::ProviderFamily::anthropic)
        if (auto refusal = providers::AnthropicTranslator::imageTypeRefusal(chat))
            co_return AttemptOutcome::failure(ProviderError::badRequest(provider, std::move(*refusal)));

    // Decided before the request and the resolution move into the target.
    const bool streamed = chat.stream;
    // A client that asked to stream takes the streaming strategy whatever the model, so the check
    // and its member copy are skipped for it.
    const bool mustStream = !streamed && mustStreamUpstream(chat, model);
    // The key moves into the call; the dereference is sound only because the empty case returned
    // just above.
    providers::UpstreamCall call(model, std::move(*key.value()));
    AttemptTarget target{std::move(request),
                         std::move(resolution),
                         std::move(call),
                         std::move(localKey),
                         std::move(requestPreview),
                         bodyBytes,
                         deadline};
    // Each strategy is named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
    if (streamed) {
        auto streaming = StreamingAttempt::run(std::move(shared), std::move(target));
        co_return co_await std::move(streaming);
    }
    // Here the upstream is asked to stream although the client was not, so the aggregated strategy
    // folds the stream into one whole answer.
    if (mustStream) {
        auto aggregated = AggregatedStreamingAttempt::run(std::move(shared), std::move(target));
        co_return co_await std::move(aggregated);
    }
    // Every other request is sent and answered whole.
    auto buffered = BufferedAttempt::run(std::move(shared), std::move(target));
    co_return co_await std::move(buffered);
}

}  // namespace velmo::gateway
