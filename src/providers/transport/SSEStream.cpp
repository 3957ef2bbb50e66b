#include "providers/transport/SSEStream.h"

#include "providers/transport/TransferLoop.h"

#include <boost/system/system_error.hpp>

namespace velmo::providers {

namespace asio = boost::asio;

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

bool SSEStream::ready() const {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    return s.cancelled || !s.events.empty() || s.error || s.ended;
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
