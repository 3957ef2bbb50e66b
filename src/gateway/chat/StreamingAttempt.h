#pragma once

#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/AttemptTarget.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace velmo::gateway {

struct ChatContext;

// The strategy for a client that asked to stream. A failure before the answer's first content (the
// upstream's refusal, a transport failure, an error the upstream sends in its stream before any
// text, reasoning, tool call or finish, a stream that ends before any content and is no answer)
// fails the try. Those RetryTiming::isRetried names (transport failures, rate limits, server
// errors) are tried again on the same model under the context's retry policy and timing; the
// others (a stream with no answer among them) are not: the attempt fails with them at once, and the
// request handling decides whether the next target of the chain is tried. The first content (or
// the end of a stream, or of its answer, that is an answer) commits the answer as a stream relayed
// by StreamRelay, with what came before it. A client that goes away starts no further try.
class StreamingAttempt {
public:
    StreamingAttempt() = delete;

    // The attempt keeps its share of the context and its own target until it completes; a
    // committed stream keeps its own share of the context.
    static boost::asio::awaitable<AttemptOutcome> run(std::shared_ptr<const ChatContext> context,
                                                      AttemptTarget target);
};

}  // namespace velmo::gateway
