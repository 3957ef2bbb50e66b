#pragma once

#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/AttemptTarget.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace velmo::gateway {

struct ChatContext;

// The strategy for a client that did not ask to stream and a model that must be streamed upstream:
// one upstream stream read to its end (or its answer's own end, StreamTranslation::ended), its
// chunks folded into one chat.completion object and answered whole. Nothing is retried; a failure
// anywhere discards what arrived and is accounted.
class AggregatedStreamingAttempt {
public:
    AggregatedStreamingAttempt() = delete;

    // The attempt keeps its share of the context and its own target until it completes.
    static boost::asio::awaitable<AttemptOutcome> run(std::shared_ptr<const ChatContext> context,
                                                      AttemptTarget target);
};

}  // namespace velmo::gateway
