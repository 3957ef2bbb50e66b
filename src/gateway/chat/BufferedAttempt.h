#pragma once

#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/AttemptTarget.h"

#include <boost/asio/awaitable.hpp>

namespace velmo::gateway {

struct ChatContext;

// The ordinary strategy for a client that did not ask to stream: one whole upstream call (the
// transport itself repeats a 429 or 5xx answer), its answer translated or normalised into one
// chat.completion object and answered whole. Success and upstream failure are accounted; a prompt
// Gemini refused is a bad request, answered at once and not accounted.
class BufferedAttempt {
public:
    // Both must outlive the attempt.
    BufferedAttempt(const ChatContext& context, const AttemptTarget& target)
        : m_context(context), m_target(target) {}

    boost::asio::awaitable<AttemptOutcome> run() const;

private:
    const ChatContext& m_context;
    const AttemptTarget& m_target;
};

}  // namespace velmo::gateway
