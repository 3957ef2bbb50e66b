#pragma once

#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/AttemptTarget.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace velmo::gateway {

struct ChatContext;

// The ordinary strategy for a client that did not ask to stream: one whole upstream call (the
// transport itself repeats a 429 or 5xx answer), its answer translated or normalised into one
// chat.completion object and answered whole. Success and upstream failure are accounted; a prompt
// Gemini refused is a bad request, answered at once and not accounted.
class BufferedAttempt {
public:
    BufferedAttempt() = delete;

    // The attempt keeps its share of the context and its own target until it completes.
    static boost::asio::awaitable<AttemptOutcome> run(std::shared_ptr<const ChatContext> context,
                                                      AttemptTarget target);
};

}  // namespace velmo::gateway
