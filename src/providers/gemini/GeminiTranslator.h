#pragma once

#include "providers/ProviderError.h"

#include "providers/gemini/GeminiResponseTranslator.h"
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

// Carries OpenAI-format chat requests to the Gemini generateContent API (GeminiResponseTranslator
// brings its answers back). Every function is pure.
class GeminiTranslator {
public:
    GeminiTranslator() = delete;

    // The generateContent body for one upstream attempt (the URL, not the body, chooses
    // streaming). Never fails: malformed parts, tools and tool calls are left out.
    static boost::json::object buildRequest(const ChatCompletionRequest& request, const core::AIModel& model);

    // Whether some image part is referenced by an address instead of a "data:" URL; such images
    // cannot be passed to Gemini, and the translation leaves them out.
    static bool hasRemoteImageURL(const ChatCompletionRequest& request);

private:
    static std::vector<boost::json::object> parts(const OAIMessage& message);
};

}  // namespace velmo::providers
