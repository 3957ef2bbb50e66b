#pragma once

#include "core/ProviderID.h"
#include "providers/ProviderError.h"
#include "providers/http/HTTPTypes.h"

#include <chrono>
#include <optional>
#include <string>

namespace velmo::providers {

// A finished upstream HTTP request, ready to send. The transport adds "User-Agent" (unless the
// request names one) and nothing else: no "Accept", no "Expect", no default "Content-Type".
struct UpstreamRequest {
    std::string url;              // http or https only; redirects are never followed
    std::string method = "POST";  // GET sends no body
    HeaderList headers;           // sent in this order; a value with a control byte is refused
    std::string body;
    // The longest wait for more data (connecting, waiting for the answer, between body bytes).
    std::chrono::milliseconds timeout{120'000};
    // A buffered call tries again only when the wait before the next try ends before this time
    // (core::Clock's monotonic time); otherwise it fails with its last answer's error. None: no limit.
    std::optional<std::chrono::steady_clock::time_point> retriesBefore;
};

// The refusal of a request that must not be sent (bad header, method or URL text), if any: the
// transport checks every request with it before anything goes out.
std::optional<ProviderError> refuseUnsafe(const UpstreamRequest& request, ProviderID provider);

}  // namespace velmo::providers
