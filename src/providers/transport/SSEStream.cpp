#include "providers/transport/SSEStream.h"

#include "providers/AnswerShape.h"
#include "providers/transport/OffloadPool.h"
#include "providers/transport/TransferLoop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <limits>
#include <new>

namespace velmo::providers {

namespace asio = boost::asio;

ProviderError SSEStream::KeptAnswer::error() const {
    if (!notEventStream) return ProviderError::from(status, body, provider);
    if (auto error = AnswerShape::errorInBody(provider, body, std::numeric_limits<std::size_t>::max()))
        return std::move(*error);
    return ProviderError::invalidResponse(provider, *notEventStream);
}

SSEStream::SSEStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

SSEStream::~SSEStream() {
    cancel();
}

void SSEStream::cancel() {
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.cancelled) return;
        s.cancelled = true;
        s.events.clear();
        s.bytes = 0;
    }
    if (auto loop = s.loop.lock())
        if (auto t = s.transfer.lock()) loop->cancel(t);
    s.signal->notify();  // a waiting next() sees the cancellation
}

namespace {

// Reads and drops what is left of the stream, to its end or its failure.
asio::awaitable<void> readToEnd(SSEStream& stream) {
    for (;;) {
        auto next = co_await stream.next();
        if (!next || !next.value()) co_return;
    }
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Owns the stream until the rest of its body has been read or `grace` has passed, whichever comes
// first; the other is cancelled and has completed before the stream goes (with its exchange).
asio::awaitable<void> readRestOwning(std::unique_ptr<SSEStream> stream, std::chrono::milliseconds grace) {
    using namespace asio::experimental::awaitable_operators;
    co_await (readToEnd(*stream) || sleepFor(grace));
}

}  // namespace

void SSEStream::release(std::unique_ptr<SSEStream> stream, const asio::any_io_executor& executor,
                        std::chrono::milliseconds grace) {
    if (!stream) return;
    {
        State& s = *stream->m_state;
        std::lock_guard lock(s.mutex);
        // Nothing is running any more: the stream goes now. (Events still waiting are read and
        // dropped below, so that a transfer paused for them resumes.)
        if (s.cancelled || s.error || s.unread || s.ended) return;
    }
    try {
        asio::co_spawn(executor, readRestOwning(std::move(stream), grace), asio::detached);
    } catch (...) {
        // No memory for the task: the stream (if it was not moved into it) ends the exchange now.
    }
}

bool SSEStream::ready() const {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    return s.cancelled || !s.events.empty() || s.error || s.unread || s.ended;
}

std::size_t SSEStream::bufferHighWater() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->highWater;
}

asio::awaitable<Result<std::optional<SSEEvent>, ProviderError>> SSEStream::next() {
    using Out = Result<std::optional<SSEEvent>, ProviderError>;
    State& s = *m_state;
    for (;;) {
        std::optional<SSEEvent> event;
        std::optional<KeptAnswer> unread;
        bool resume = false;
        {
            std::lock_guard lock(s.mutex);
            if (s.cancelled) co_return Out(ProviderError::cancelled());
            if (!s.events.empty()) {
                event = std::move(s.events.front());
                s.events.pop_front();
                s.bytes -= State::cost(*event);
                if (s.paused && s.bytes <= s.limit / 2) {
                    s.paused = false;
                    resume = true;
                }
            } else if (s.unread) {
                unread = std::move(s.unread);
                s.unread.reset();
            } else if (s.error) {
                co_return Out(*s.error);
            } else if (s.ended) {
                co_return Out(std::optional<SSEEvent>());
            }
        }
        if (event) {
            if (resume)
                if (auto loop = s.loop.lock())
                    if (auto t = s.transfer.lock()) loop->resume(t);
            co_return Out(std::move(event));
        }
        if (unread) {
            // Off the worker, whose other exchanges go on meanwhile. The job owns what it reads.
            const ProviderID provider = unread->provider;
            std::optional<ProviderError> read;
            try {
                // Named first: the g++ 12 co_await rule (EventLoop.h).
                auto work = OffloadPool::run([answer = std::move(*unread)] { return answer.error(); });
                read = co_await std::move(work);
            } catch (const boost::system::system_error&) {
                // The coroutine was already cancelled: the job never started.
            } catch (const std::bad_alloc&) {
                read = ProviderError::invalidResponse(provider, "an answer too large to hold in memory");
            }
            // A cancellation that came while the job ran (the job is not interrupted) counts as
            // one that came while waiting for an event.
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (!read || state.cancelled() != asio::cancellation_type::none) {
                cancel();
                co_return Out(ProviderError::cancelled());
            }
            std::lock_guard lock(s.mutex);
            if (!s.error) s.error = std::move(read);
            continue;
        }
        bool woken = false;
        try {
            woken = co_await s.signal->wait();
        } catch (const boost::system::system_error&) {
            woken = false;  // the coroutine was already cancelled
        }
        if (!woken) {
            cancel();
            co_return Out(ProviderError::cancelled());
        }
    }
}

}  // namespace velmo::providers
