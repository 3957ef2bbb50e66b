#pragma once

#include "providers/openai/ChunkEmitter.h"

#include "providers/anthropic/AnthropicResponseTranslator.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::core {
struct AIModel;
}

namespace velmo::providers {

struct ChatCompletionRequest;
struct OAIMessage;
struct SSEEvent;

// Carries OpenAI-format chat requests to the Anthropic Messages API (AnthropicResponseTranslator
// brings its answers back). Every function is pure.
class AnthropicTranslator {
public:
    AnthropicTranslator() = delete;

    // The thinking blocks (signatures included) of the earlier answer that made a tool call, when
    // they are known.
    using ThinkingLookup = std::function<std::optional<boost::json::array>(std::string_view toolCallID)>;

    // The Messages body for one upstream attempt. Never fails: values of the wrong JSON kind are
    // treated as absent and a usable body always results. With thinking on, an assistant message
    // whose tool calls `priorThinking` knows gets its answer's thinking blocks back in front.
    static boost::json::object buildRequest(const ChatCompletionRequest& request, const core::AIModel& model,
                                            const ThinkingLookup& priorThinking = {});

    // The media type of an inline image as the Messages API takes it: lower case, with "image/jpg"
    // read as "image/jpeg". Nothing for a type other than image/jpeg, image/png, image/gif and
    // image/webp, the only ones the API accepts.
    static std::optional<std::string_view> imageMediaType(std::string_view mediaType);
    // Why a request with an image of another type is refused before it is sent.
    static constexpr std::string_view kImageTypeRefusal =
        "Anthropic accepts only image/jpeg, image/png, image/gif and image/webp images";

    // The refusal for a request whose user or assistant messages hold an inline ("data:") image of
    // a type imageMediaType() does not take: the API would refuse the whole request, so the chat
    // pipeline answers it before anything is sent. Nothing when every inline image can go.
    static std::optional<std::string> imageTypeRefusal(const ChatCompletionRequest& request);

    // Whether the model takes {"type": "adaptive"} thinking instead of a token budget.
    static bool usesAdaptiveThinking(std::string_view modelID);

private:
    static std::vector<boost::json::object> contentBlocks(const OAIMessage& message);
};

}  // namespace velmo::providers
