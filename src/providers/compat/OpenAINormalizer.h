#pragma once

#include "core/ProviderID.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string_view>

namespace velmo::providers {

using core::ProviderID;

// Brings the answers of OpenAI-compatible providers into the one form local clients get: the
// namespaced model id, the five OpenAI finish reasons, reasoning text under "reasoning_content"
// and usage details under "prompt_tokens_details" / "completion_tokens_details". Every other
// member passes unchanged. Members of an unexpected kind count as absent and are left alone.
// Pure functions; none fails. Reached through CompatAdjuster by the gateway.
class OpenAINormalizer {
public:
    OpenAINormalizer() = delete;

    // One upstream "chat.completion.chunk": the chunk to relay, or nothing to drop it (an object
    // of another "object" kind, or a usage-only chunk the client did not ask for).
    static std::optional<boost::json::object> normalizeChunk(boost::json::object chunk,
                                                             std::string_view namespacedModel,
                                                             ProviderID provider, bool clientWantsUsage);

    // One upstream "chat.completion" object.
    static boost::json::object normalizeResponse(boost::json::object completion,
                                                 std::string_view namespacedModel, ProviderID provider);

    // "stop", "length", "tool_calls", "content_filter" or "function_call" for any finish reason
    // (exact, case-sensitive comparison; unknown values give "stop").
    static std::string_view normalizeFinishReason(std::string_view reason);
};

}  // namespace velmo::providers
