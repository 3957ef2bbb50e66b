#pragma once

#include "core/APIKeyRecord.h"
#include "core/RequestLogBody.h"
#include "gateway/RequestRouter.h"
#include "providers/transport/UpstreamCall.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace velmo::providers {
struct ChatCompletionRequest;
}  // namespace velmo::providers

namespace velmo::gateway {

// What every attempt strategy gets for one target: the parsed request (shared with a stream
// answer, which outlives the attempt), the resolved target, the upstream call with its key, the
// key authentication allowed (none when the gateway is open), the request body as the log shows
// it, the size of the client's body (a large one has its upstream request built off the
// connection's worker), and the deadline of the request's attempts. Held by value: each strategy
// takes its own, so nothing it reads can end before it does, however it is awaited.
struct AttemptTarget {
    std::shared_ptr<const providers::ChatCompletionRequest> chat;
    RequestRouter::Resolution resolution;
    providers::UpstreamCall call;
    std::optional<core::APIKeyRecord> localKey;
    core::RequestLogBody requestPreview;
    std::size_t bodyBytes = 0;
    // No retry starts at or past it, and a wait that would end past it is not slept (core::Clock's
    // monotonic time). A try already running is not cut short by it.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace velmo::gateway
