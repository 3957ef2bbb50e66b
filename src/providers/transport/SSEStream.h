#pragma once

#include "core/Result.h"
#include "providers/ProviderError.h"
#include "providers/transport/SSEEvent.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace velmo::providers {

// The events of one streamed upstream exchange, pulled by one consumer coroutine at a time.
// Made by StreamingService::sseEvents; the exchange is already running.
//
// Events wait in a bounded buffer: while it is full the transfer is paused (the upstream is not
// read), and it resumes once the consumer has drained half of it. Destroying the stream, calling
// cancel(), or cancelling the coroutine awaiting next() removes the transfer at once.
class SSEStream {
public:
    struct State;

    explicit SSEStream(std::shared_ptr<State> state);
    ~SSEStream();
    SSEStream(const SSEStream&) = delete;
    SSEStream& operator=(const SSEStream&) = delete;

    // The next event; nothing once the body has ended normally (the last event is delivered even
    // without its closing blank line); the stream's error once it failed. After the end or an
    // error every further call gives the same answer. A cancelled wait gives `cancelled` and
    // ends the exchange.
    boost::asio::awaitable<Result<std::optional<SSEEvent>, ProviderError>> next();

    // Whether next() would answer now without waiting: an event is buffered, or the stream has
    // ended, failed or been cancelled. Never waits; safe to call from any thread.
    bool ready() const;

    // Ends the exchange now; next() then gives `cancelled`. Safe to call from any thread.
    void cancel();

    // The most event bytes ever waiting in the buffer (for measuring back-pressure).
    std::size_t bufferHighWater() const;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace velmo::providers
