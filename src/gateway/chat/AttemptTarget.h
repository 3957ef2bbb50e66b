#pragma once

#include "core/APIKeyRecord.h"
#include "core/RequestLogBody.h"
#include "gateway/RequestRouter.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace velmo::providers {
struct ChatCompletionRequest;
class UpstreamCall;
}  // namespace velmo::providers

namespace velmo::gateway {

// What every attempt strategy gets for one target: the parsed request (shared with a stream
// answer, which outlives the attempt), the resolved target, the upstream call with its key, the
// key authentication allowed (none when the gateway is open), the request body as the log shows
// it, and the size of the client's body (a large one has its upstream request built off the
// connection's worker). The references must stay valid until the attempt completes.
struct AttemptTarget {
    const std::shared_ptr<const providers::ChatCompletionRequest>& chat;
    const RequestRouter::Resolution& resolution;
    const providers::UpstreamCall& call;
    const std::optional<core::APIKeyRecord>& localKey;
    const core::RequestLogBody& requestPreview;
    std::size_t bodyBytes = 0;
};

}  // namespace velmo::gateway
