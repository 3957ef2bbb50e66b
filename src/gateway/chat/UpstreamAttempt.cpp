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
    return (model.provider == ProviderID::gemini && model.id == "gemini-3.1-pro-preview") ||
           (model.provider == ProviderID::together && model.id == "Qwen/Qwen3.5-9B") ||
           (model.provider == ProviderID::deepinfra && model.id == "google/gemini-2.5-pro");
}

bool UpstreamAttempt::mustStreamUpstream(const providers::ChatCompletionRequest& chat,
                                         const core::AIModel& model) {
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
    const bj::object body = providers::CompatAdjuster::adjustRequest(std::move(members), model, false);
    const auto* thinking = body.if_contains("enable_thinking");
    return thinking && *thinking == true;
}

asio::awaitable<AttemptOutcome> UpstreamAttempt::run() const {
    const providers::ChatCompletionRequest& chat = *m_chat;
    const core::AIModel& model = m_resolution.model;
    const ProviderID provider = model.provider;

    if (chat.hasTools() && !model.capabilities.tools)
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            provider, "`" + m_resolution.namespacedID + "` does not support tools/function calling"));
    if (chat.hasImageContent() && !model.capabilities.vision)
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            provider, "`" + m_resolution.namespacedID + "` does not accept image input"));

    const ChatContext& context = *m_context;
    ChatContext::ProviderKeyAnswer key =
        context.providerKey ? context.providerKey(provider) : ChatContext::ProviderKeyAnswer(std::nullopt);
    if (!key)
        co_return AttemptOutcome::failure(
            ProviderError::vaultUnreadable(provider, key.error().description()));
    if (!key.value()) co_return AttemptOutcome::failure(ProviderError::missingAPIKey(provider));
    const providers::UpstreamCall call(model, std::move(*key.value()));

    if (core::familyOf(provider) == core::ProviderFamily::gemini &&
        providers::GeminiTranslator::hasRemoteImageURL(chat))
        co_return AttemptOutcome::failure(
            ProviderError::badRequest(ProviderID::gemini,
                                      "Gemini requires images as base64 data URIs \u2014 remote image URLs "
                                      "are not fetched by the router"));
    if (core::familyOf(provider) == core::ProviderFamily::anthropic)
        if (auto refusal = providers::AnthropicTranslator::imageTypeRefusal(chat))
            co_return AttemptOutcome::failure(ProviderError::badRequest(provider, std::move(*refusal)));

    const AttemptTarget target{m_chat, m_resolution, call, m_localKey, m_requestPreview, m_bodyBytes};
    if (chat.stream) {
        const StreamingAttempt streaming(m_context, target);
        co_return co_await streaming.run();
    }
    if (mustStreamUpstream(chat, model)) {
        const AggregatedStreamingAttempt aggregated(context, target);
        co_return co_await aggregated.run();
    }
    const BufferedAttempt buffered(context, target);
    co_return co_await buffered.run();
}

}  // namespace velmo::gateway
