/*
 * Builds the upstream request for one attempt target. upstreamRequest writes the body text in the
 * provider family's form and hands it to the target's call, and upstreamBody picks the translator
 * for each family. A large body is built on the offload pool, and a client cancelled meanwhile
 * gets a cancelled error. rememberThinking stores Anthropic thinking blocks in the shared cache,
 * which upstreamBody reads back for later requests of a tool loop.
 */
#include "gateway/chat/ChatContext.h"

#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/anthropic/AnthropicTranslator.h"

#include "core/AIModel.h"
#include "core/ProviderFamily.h"
#include "core/json/Json.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/AttemptTarget.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/OffloadPool.h"

#include <boost/asio/this_coro.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace velmo::gateway {

namespace bj = boost::json;

bj::object ChatContext::upstreamBody(const providers::ChatCompletionRequest& chat, const core::AIModel& model,
                                     bool stream) const {
    switch (core::familyOf(model.provider)) {
        case core::ProviderFamily::anthropic: {
            providers::AnthropicTranslator::ThinkingLookup prior;
            // With no cache set, the lookup is left empty and nothing is put back.
            if (thinkingBlocks)
                prior = [cache = thinkingBlocks.get()](std::string_view id) { return cache->blocksFor(id); };
            bj::object body = providers::AnthropicTranslator::buildRequest(chat, model, prior);
            // Of the three families, only the Anthropic body gets its stream flag set here.
            body["stream"] = stream;
            return body;
        }
        case core::ProviderFamily::gemini:
            return providers::GeminiTranslator::buildRequest(chat, model);
        case core::ProviderFamily::openAICompatible:
            return providers::CompatAdjuster::adjustRequest(chat.raw, model, stream);
    }
    // Reached only for a family value outside the switch's cases: the body is then empty.
    return {};
}

boost::asio::awaitable<Result<providers::UpstreamRequest, providers::ProviderError>>
ChatContext::upstreamRequest(const AttemptTarget& target, bool stream) const {
    using Out = Result<providers::UpstreamRequest, providers::ProviderError>;
    const auto build = [this, &target, stream] {
        const core::AIModel& model = target.resolution.model;
        // Room for the client's body and what the upstream's form adds (members, escapes) at once:
        // a large text is then never copied into a buffer twice its size as it grows. Room that is
        // not written costs no memory.
        const std::size_t room = target.bodyBytes + target.bodyBytes / 16 + 4096;
        std::string text;
        if (core::familyOf(model.provider) == core::ProviderFamily::openAICompatible) {
            // Written straight from the client's raw JSON with the room given, not through
            // upstreamBody's object.
            text = providers::CompatAdjuster::writeRequest(target.chat->raw, model, stream, room);
        } else {
            text.reserve(room);
            core::json::writeTo(text, upstreamBody(*target.chat, model, stream), core::json::Style::compact);
        }
        // The call's error comes back as a ProviderError, so both results share one Result type.
        auto request = target.call.urlRequestWithBody(stream, std::move(text));
        return request ? Out(std::move(request.value())) : Out(request.error().asProviderError());
    };
    // The threshold is the route's inline parse limit: a small body is built on the worker without
    // a hop.
    if (target.bodyBytes <= providers::OffloadPool::kInlineParseBytes) co_return build();
    // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
    auto work = providers::OffloadPool::run(build);
    Out built = co_await std::move(work);
    // Checked after the pool returns, as the client may have left while build ran; the built
    // request is then dropped.
    if (wasCancelled(co_await boost::asio::this_coro::cancellation_state))
        co_return Out(providers::ProviderError::cancelled());
    co_return built;
}

void ChatContext::rememberThinking(providers::AnthropicResponseTranslator::ToolLoopThinking thinking) const {
    // Without a cache the thinking is dropped.
    if (thinkingBlocks) thinkingBlocks->remember(thinking.toolCallIDs, std::move(thinking.blocks));
}

}  // namespace velmo::gateway
