#pragma once

#include "providers/ProviderError.h"
#include "providers/openai/ChunkEmitter.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::providers {

struct SSEEvent;

// Carries the Anthropic Messages API's answers back to OpenAI output: whole responses and
// streamed events. Every function is pure; a StreamMachine is a value owned by the one task
// relaying its response.
class AnthropicResponseTranslator {
public:
    AnthropicResponseTranslator() = delete;

    // What an answer leaves for the next request of a tool loop: its thinking blocks as the API
    // sent them (thinking with signature, redacted_thinking) and the ids of its tool calls.
    struct ToolLoopThinking {
        boost::json::array blocks;
        std::vector<std::string> toolCallIDs;
    };
    // Of a whole (buffered) Messages response.
    static ToolLoopThinking toolLoopThinking(const boost::json::object& response);

    // A whole (buffered) Messages response as one "chat.completion" object.
    static boost::json::object translateResponse(const boost::json::object& response,
                                                 const ChunkEmitter& emitter);

    // Anthropic stop reason to OpenAI finish reason.
    static std::string_view finishReason(std::optional<std::string_view> stopReason);

    // OpenAI usage object from an Anthropic "usage" object. Prompt tokens include cache reads and
    // cache writes.
    static boost::json::object normalizedUsage(const boost::json::object& usage);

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
        // The error the upstream sent inside the stream (an "error" event, or an event holding an
        // AnswerShape::errorMember()) instead of the rest of the answer: the answer failed,
        // whatever came before. Such an event yields no payload.
        std::optional<ProviderError> upstreamError;
        // Whether the thinking blocks are collected for toolLoopThinking() (worth it only when the
        // request offers tools).
        bool keepsToolLoopThinking = false;
        // Whether some event so far had a JSON object as its data, and whether some was one of
        // the Messages API's events with that event's data (AnswerShape); any other event is
        // dropped.
        bool sawJSONObject = false;
        bool sawAnswerEvent = false;
        // Whether the message began (some event of it other than a "ping" came), and whether its
        // "message_stop" came: every whole answer ends with it, so a stream that began and ended
        // without it was cut off mid-answer.
        bool messageBegan = false;
        bool messageStopped = false;
        // Whether some payload so far carried more than the role: text, reasoning, a tool call, a
        // finish reason or the usage.
        bool sentContent = false;

    private:
        void contentBlockDelta(const boost::json::object& delta, std::vector<std::string>& out);
        void keepThinking(const boost::json::object& block, std::size_t textBytes);
        void dropKeptThinking();

        std::size_t m_previewLength = 0;
        // The thinking block being streamed, and the ones completed.
        std::optional<boost::json::object> m_thinkingBlock;
        std::string m_thinkingText;
        boost::json::array m_thinkingBlocks;
        std::size_t m_thinkingBytes = 0;
        bool m_thinkingTooLarge = false;
        std::vector<std::string> m_toolCallIDs;
    };
};

}  // namespace velmo::providers
