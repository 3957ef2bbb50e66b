#pragma once

#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/AttemptTarget.h"

#include <boost/asio/awaitable.hpp>

namespace velmo::gateway {

struct ChatContext;

// The strategy for a client that did not ask to stream and a model that must be streamed upstream:
// one upstream stream read to its end, its chunks folded into one chat.completion object and
// answered whole. Nothing is retried; a failure anywhere discards what arrived and is accounted.
class AggregatedStreamingAttempt {
public:
    // Both must outlive the attempt.
    AggregatedStreamingAttempt(const ChatContext& context, const AttemptTarget& target)
        : m_context(context), m_target(target) {}

    boost::asio::awaitable<AttemptOutcome> run() const;

private:
    const ChatContext& m_context;
    const AttemptTarget& m_target;
};

}  // namespace velmo::gateway
