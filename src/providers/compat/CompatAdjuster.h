#pragma once

#include "providers/compat/OpenAINormalizer.h"

#include <boost/json/object.hpp>

#include <cstddef>
#include <string>

namespace velmo::core {
struct AIModel;
}

namespace velmo::providers {

// The OpenAI-compatible provider family (every provider but anthropic and gemini, custom
// included): the request body posted upstream, and (through OpenAINormalizer) the answers
// coming back. Pure functions; any number may run at once.
class CompatAdjuster {
public:
    CompatAdjuster() = delete;

    // The body posted for `model`, from the client's JSON object: the provider's own model id,
    // the output-token limit under the name the model takes, "stream" set to `stream`, the usage
    // option when streaming to a provider that takes it, sampling members the model does not
    // take removed, reasoning members shaped for the model and the provider's fixed rules.
    // Every member no rule names passes unchanged. Never fails.
    static boost::json::object adjustRequest(boost::json::object body, const core::AIModel& model,
                                             bool stream);
    // The same body written compactly (the bytes of core::json::write of adjustRequest's object),
    // made without copying the messages, which are most of a large body. `sizeHint` is reserved
    // for the text at once (the client's body size, say), so a large one is not copied as it grows.
    static std::string writeRequest(const boost::json::object& body, const core::AIModel& model, bool stream,
                                    std::size_t sizeHint = 0);

    // Whether streamed requests to the provider get "stream_options" {"include_usage": true}.
    static bool sendsUsageOption(ProviderID provider);

    static std::optional<boost::json::object> normalizeChunk(boost::json::object chunk,
                                                             std::string_view namespacedModel,
                                                             ProviderID provider, bool clientWantsUsage) {
        return OpenAINormalizer::normalizeChunk(std::move(chunk), namespacedModel, provider,
                                                clientWantsUsage);
    }
    static boost::json::object normalizeResponse(boost::json::object completion,
                                                 std::string_view namespacedModel, ProviderID provider) {
        return OpenAINormalizer::normalizeResponse(std::move(completion), namespacedModel, provider);
    }
    static std::string_view normalizeFinishReason(std::string_view reason) {
        return OpenAINormalizer::normalizeFinishReason(reason);
    }
};

}  // namespace velmo::providers
