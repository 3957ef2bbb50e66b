#pragma once

#include "providers/openai/ChunkEmitter.h"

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

// Carries OpenAI-format chat requests to the Anthropic Messages API and its answers back. Every
// function is pure; a StreamMachine is a value owned by the one task relaying its response.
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

    // What an answer leaves for the next request of a tool loop: its thinking blocks as the API
    // sent them (thinking with signature, redacted_thinking) and the ids of its tool calls.
    struct ToolLoopThinking {
        boost::json::array blocks;
        std::vector<std::string> toolCallIDs;
    };
    // Of a whole (buffered) Messages response.
    static ToolLoopThinking toolLoopThinking(const boost::json::object& response);

    // The media type of an inline image as the Messages API takes it: lower case, with "image/jpg"
    // read as "image/jpeg". Nothing for a type other than image/jpeg, image/png, image/gif and
    // image/webp, the only ones the API accepts.
    static std::optional<std::string_view> imageMediaType(std::string_view mediaType);

    // The refusal for a request whose user or assistant messages hold an inline ("data:") image of
    // a type imageMediaType() does not take: the API would refuse the whole request, so the chat
    // pipeline answers it before anything is sent. Nothing when every inline image can go.
    static std::optional<std::string> imageTypeRefusal(const ChatCompletionRequest& request);

    // Whether the model takes {"type": "adaptive"} thinking instead of a token budget.
    static bool usesAdaptiveThinking(std::string_view modelID);

    // A whole (buffered) Messages response as one "chat.completion" object.
    static boost::json::object translateResponse(const boost::json::object& response,
                                                 const ChunkEmitter& emitter);

    // Anthropic stop reason to OpenAI finish reason.
    static std::string_view finishReason(std::optional<std::string_view> stopReason);

    // OpenAI usage object from an Anthropic "usage" object. Prompt tokens include cache reads and
    // cache writes.
    static boost::json::object normalizedUsage(const boost::json::object& usage);

    struct UpstreamStreamError {
        int status = 0;
        std::string message;
        bool operator==(const UpstreamStreamError&) const = default;
    };

    // Turns the upstream's server-sent events, one at a time, into "chat.completion.chunk"
    // payloads. The relay reads the public counters once the stream has ended.
    struct StreamMachine {
        struct Output {
            std::vector<std::string> payloads;
            // The event completed the response ("message_stop" or "error").
            bool done = false;
        };

        StreamMachine(ChunkEmitter emitter, bool includeUsage);

        Output consume(const SSEEvent& event);
        // The thinking blocks and tool-call ids of the answer streamed so far (no blocks when they
        // grew larger than is worth keeping).
        ToolLoopThinking toolLoopThinking() const;

        ChunkEmitter emitter;
        bool includeUsage = false;
        std::int64_t toolIndex = -1;
        bool currentBlockIsTool = false;
        std::string textPreview;
        std::int64_t promptTokens = 0;  // input tokens including cache reads and cache writes
        std::int64_t cachedTokens = 0;  // input tokens read from the prompt cache
        std::int64_t completionTokens = 0;
        std::optional<std::string> finishReasonSent;
        std::optional<UpstreamStreamError> upstreamError;
        // Whether the thinking blocks are collected for toolLoopThinking() (worth it only when the
        // request offers tools).
        bool keepsToolLoopThinking = false;
        // Whether some event so far had a JSON object as its data.
        bool sawJSONObject = false;

    private:
        void contentBlockDelta(const boost::json::object& delta, std::vector<std::string>& out);
        void keepThinking(const boost::json::object& block, std::size_t textBytes);
        void dropKeptThinking();
        std::string errorPayload(const boost::json::object& data);

        std::size_t m_previewLength = 0;
        // The thinking block being streamed, and the ones completed.
        std::optional<boost::json::object> m_thinkingBlock;
        std::string m_thinkingText;
        boost::json::array m_thinkingBlocks;
        std::size_t m_thinkingBytes = 0;
        bool m_thinkingTooLarge = false;
        std::vector<std::string> m_toolCallIDs;
    };

private:
    static std::vector<boost::json::object> contentBlocks(const OAIMessage& message);
};

}  // namespace velmo::providers
