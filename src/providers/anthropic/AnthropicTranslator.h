#pragma once

#include "providers/openai/ChunkEmitter.h"

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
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

    // The Messages body for one upstream attempt. Never fails: values of the wrong JSON kind are
    // treated as absent and a usable body always results.
    static boost::json::object buildRequest(const ChatCompletionRequest& request, const core::AIModel& model);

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

    private:
        void contentBlockDelta(const boost::json::object& delta, std::vector<std::string>& out);
        std::string errorPayload(const boost::json::object& data);

        std::size_t m_previewLength = 0;
    };

private:
    static std::vector<boost::json::object> contentBlocks(const OAIMessage& message);
};

}  // namespace velmo::providers
