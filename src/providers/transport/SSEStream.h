#pragma once

#include "core/Result.h"
#include "providers/ProviderError.h"
#include "providers/transport/AsyncSignal.h"
#include "providers/transport/SSEEvent.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmo::providers::transport {
class TransferLoop;
struct Transfer;
}  // namespace velmo::providers::transport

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

    // Lets go of a stream whose answer is whole before its body has ended: the rest of the body
    // (an HTTP/1.1 answer's closing chunk, usually a moment behind the answer's last event) is read
    // and dropped on `executor`, the consumer's, for at most `grace`, and then the exchange ends.
    // A connection read to the end of its body serves the next exchange; one cut off is closed. A
    // stream that has ended, failed or been cancelled already ends at once. Nothing waits for it.
    static void release(std::unique_ptr<SSEStream> stream, const boost::asio::any_io_executor& executor,
                        std::chrono::milliseconds grace = kReleaseGrace);
    static constexpr std::chrono::milliseconds kReleaseGrace{1000};

    // The most event bytes ever waiting in the buffer (for measuring back-pressure).
    std::size_t bufferHighWater() const;

    // An answer that came in place of the event stream, kept to be read for the upstream's error:
    // a status outside 2xx, or a 2xx JSON body (`notEventStream` says why it is no stream).
    struct KeptAnswer {
        int status = 0;
        ProviderID provider = ProviderID::custom;
        std::optional<std::string> notEventStream;
        std::string body;

        // A status outside 2xx is classified by ProviderError::from. A JSON body in place of the
        // stream that holds the upstream's error (with the status its code names, a rate limit
        // say) is that error, as it would be inside the stream; any other is invalidResponse
        // with `notEventStream`. Reads a body of any size: the transfer bounds what it keeps.
        ProviderError error() const;
    };

private:
    std::shared_ptr<State> m_state;
};

// Shared by a stream's consumer and its transfer's libcurl callbacks; every member below `mutex` is
// guarded by it.
struct SSEStream::State {
    std::shared_ptr<transport::AsyncSignal> signal = transport::AsyncSignal::create();
    std::weak_ptr<transport::TransferLoop> loop;
    std::weak_ptr<transport::Transfer> transfer;
    std::size_t limit = 0;  // event bytes held before the transfer is paused

    std::mutex mutex;
    std::deque<SSEEvent> events;
    std::size_t bytes = 0;
    std::size_t highWater = 0;
    bool paused = false;     // the transfer is paused because the buffer was full
    bool ended = false;      // the body ended normally; no more events will come
    bool cancelled = false;  // the consumer ended the exchange
    std::optional<ProviderError> error;
    // An answer too large to be read on the transfer's worker: next() reads it off the workers
    // (OffloadPool) and its error becomes `error`.
    std::optional<KeptAnswer> unread;

    static std::size_t cost(const SSEEvent& e) {
        return e.data.size() + (e.event ? e.event->size() : 0) + 32;
    }
};

}  // namespace velmo::providers
