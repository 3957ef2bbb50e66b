#include "gateway/chat/ChatContext.h"

#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/anthropic/AnthropicTranslator.h"

#include "core/AIModel.h"
#include "core/ProviderFamily.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <string_view>
#include <utility>

namespace velmo::gateway {

namespace bj = boost::json;

bj::object ChatContext::upstreamBody(const providers::ChatCompletionRequest& chat, const core::AIModel& model,
                                     bool stream) const {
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

void ChatContext::rememberThinking(providers::AnthropicResponseTranslator::ToolLoopThinking thinking) const {
    if (thinkingBlocks) thinkingBlocks->remember(thinking.toolCallIDs, std::move(thinking.blocks));
}

}  // namespace velmo::gateway
