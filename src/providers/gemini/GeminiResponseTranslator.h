#pragma once

#include "providers/ProviderError.h"
#include "providers/openai/ChunkEmitter.h"

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::providers {

struct SSEEvent;

// Carries the Gemini generateContent API's answers back to OpenAI output: whole responses and
// streamed events. Every function is pure; a StreamMachine is a value owned by the one task
// relaying its response.
class GeminiResponseTranslator {
public:
    GeminiResponseTranslator() = delete;

    // A whole (buffered) generateContent response as one "chat.completion" object.
    static boost::json::object translateResponse(const boost::json::object& response,
                                                 const ChunkEmitter& emitter);

    // Gemini finish reason to OpenAI finish reason; any function call makes it "tool_calls".
    static std::string_view finishReason(std::optional<std::string_view> reason, bool hasFunctionCall);

    // OpenAI usage object from a Gemini "usageMetadata" object; completion tokens count thoughts.
    static boost::json::object normalizedUsage(const boost::json::object& usageMetadata);

    // Why the provider refused the prompt of a response that has no candidates, if it says.
    static std::optional<std::string> blockReason(const boost::json::object& response);

    // Turns the events of a streamGenerateContent call, one at a time, into
    // "chat.completion.chunk" payloads; finalPayloads() closes the stream once the upstream ended.
    struct StreamMachine {
        StreamMachine(ChunkEmitter emitter, bool includeUsage);

        std::vector<std::string> consume(const SSEEvent& event);
        // The finish chunk when none was sent yet and, with includeUsage, the usage chunk. Call
        // once, after the last upstream event.
        std::vector<std::string> finalPayloads();

        ChunkEmitter emitter;
        bool includeUsage = false;
        bool roleSent = false;
        std::int64_t toolIndex = -1;  // index of the last function call sent
        bool finishSent = false;
        std::string textPreview;
        std::optional<boost::json::object> lastUsage;  // the last "usageMetadata" received
        std::int64_t promptTokens = 0;
        std::int64_t completionTokens = 0;
        // An error object the upstream sent inside the stream instead of a response: the answer
        // failed, whatever came before. Such an event yields no payload.
        std::optional<ProviderError> upstreamError;
        // Why the provider refused the prompt, when an event said so instead of answering.
        std::optional<std::string> blockedReason;
        // Whether some event so far had a JSON object as its data, and whether some was a chunk
        // of the API's form (AnswerShape); any other event is dropped.
        bool sawJSONObject = false;
        bool sawAnswerEvent = false;
        // Whether some payload so far carried more than the role: text, reasoning, a function
        // call or a finish reason.
        bool sentContent = false;

    private:
        std::size_t m_previewLength = 0;
    };
};

}  // namespace velmo::providers
