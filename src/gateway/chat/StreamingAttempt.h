#pragma once

#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/AttemptTarget.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace velmo::gateway {

struct ChatContext;

// The strategy for a client that asked to stream. Failures before the first upstream event are
// tried again under the context's retry policy and timing; the first event (or the end of an
// empty stream) commits the answer as a stream relayed by StreamRelay. A client that goes away
// starts no further try.
class StreamingAttempt {
public:
    StreamingAttempt() = delete;

    // The attempt keeps its share of the context and its own target until it completes; a
    // committed stream keeps its own share of the context.
    static boost::asio::awaitable<AttemptOutcome> run(std::shared_ptr<const ChatContext> context,
                                                      AttemptTarget target);
};

}  // namespace velmo::gateway
