#pragma once

#include "gateway/http/RouteRequest.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::gateway {

// The answers the server itself gives, without calling the handler: refusals of what a client
// sent or of what it may hold, and the frames a stop ends a stream answer with.
class CannedAnswers {
public:
    // 413: a body past kMaxBodyBytes.
    static RouteResult bodyTooLarge();
    // 503: the process-wide body budget is spent.
    static RouteResult bodyBudgetSpent();
    // 408: the request head, or its body, did not arrive within `timeout`.
    static RouteResult headTimedOut(std::chrono::milliseconds timeout);
    static RouteResult bodyTimedOut(std::chrono::milliseconds timeout);
    // 408: less than `minimumBytes` of a request body arrived within `window`.
    static RouteResult bodyTooSlow(std::size_t minimumBytes, std::chrono::milliseconds window);
    // 503: a handler was still running when the stop's grace ended.
    static RouteResult shuttingDown();
    // 431: a head (or trailer section) past kMaxHeadBytes.
    static RouteResult headTooLarge();

    // Written straight to a connection refused at the cap (or to one still receiving a request,
    // closed to admit a newcomer), before it is closed: a whole HTTP/1.1 answer with
    // "Connection: close".
    static const std::string& tooManyConnections();

    // What a stream answer cut short by a stop ends with: the in-stream error frame and the
    // closing frame, as the relay writes them for an upstream failure.
    static constexpr std::string_view kStopFrames =
        "data: {\"error\":{\"message\":\"The router is shutting down.\",\"type\":\"server_error\"}}\n\n"
        "data: [DONE]\n\n";

    // The interim answer to a request that carried "Expect: 100-continue": before its body is
    // sent, and as the probe at the end of its input (see ClientConnection).
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
};

}  // namespace velmo::gateway
