#pragma once

#include "core/APIKeyRecord.h"
#include "core/RequestLogBody.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/AttemptOutcome.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace velmo::core {
struct AIModel;
}

namespace velmo::providers {
struct ChatCompletionRequest;
}

namespace velmo::gateway {

struct ChatContext;

// One attempt at one target: the refusals the model implies (tools, image input, remote images for
// Gemini, image types Anthropic does not take), the provider key, then the strategy:
// StreamingAttempt for a client that asked to stream, else AggregatedStreamingAttempt or
// BufferedAttempt. Refusals are failures, never thrown.
class UpstreamAttempt {
public:
    UpstreamAttempt() = delete;

    // Every argument is the attempt's own until it completes; `chat` is shared with a stream
    // answer, which also keeps the context. `deadline` is the request's (AttemptTarget::deadline).
    static boost::asio::awaitable<AttemptOutcome> run(
        std::shared_ptr<const ChatContext> context,
        std::shared_ptr<const providers::ChatCompletionRequest> chat, RequestRouter::Resolution resolution,
        std::optional<core::APIKeyRecord> localKey, core::RequestLogBody requestPreview,
        std::size_t bodyBytes, std::chrono::steady_clock::time_point deadline);

    // Whether a model is called with streaming upstream even for a client that did not ask to
    // stream (its catalog row asks for it, or it is one of the few known to need it).
    static bool mustStreamUpstream(const core::AIModel& model);
    // The same for one request: also a Qwen request whose upstream body turns thinking on, which
    // the provider serves only as a stream.
    static bool mustStreamUpstream(const providers::ChatCompletionRequest& chat, const core::AIModel& model);
};

}  // namespace velmo::gateway
