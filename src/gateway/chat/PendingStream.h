#pragma once

#include "gateway/chat/RetryPolicy.h"
#include "providers/http/RouteResult.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace velmo::gateway {

// The answer to a request that asked to stream, while its attempts (the targets of its fallback
// chain, each with its tries) look for the answer's first content. The attempts run as a task of
// their own beside the request's handler. For the policy's `openingHold`, counted from the
// request's arrival, nothing is sent, so that a failure meanwhile is an ordinary error answer with
// its status; past it the handler gives a 200 stream answer at once, whose body writes an SSE
// comment line (which clients ignore) at once and after every `keepAliveInterval` until the
// attempts end, and then relays their committed stream or, when every attempt failed, sends the
// error frame and "data: [DONE]". The attempts are cancelled at once when the client goes away (or
// the server stops) while they run, and when the answer is dropped before its body runs.
class PendingStream {
public:
    // How the attempts ended: the answer to give while nothing has been sent (the committed stream,
    // or the error answer) and, for a failure, the in-stream error frame that stands for it once
    // the head has gone out.
    struct Ending {
        providers::RouteResult answer;
        std::string errorFrame;
    };

    PendingStream() = delete;

    // Starts `attempts` on the awaiting coroutine's executor (the routine must own everything it
    // reads; it may outlive the caller) and answers as above, the hold counted from `arrived` (the
    // steady clock's time when the whole request had arrived, before its body was parsed). Never
    // throws.
    static boost::asio::awaitable<providers::RouteResult> answer(
        boost::asio::awaitable<Ending> attempts, RetryPolicy policy,
        std::chrono::steady_clock::time_point arrived);
};

}  // namespace velmo::gateway
