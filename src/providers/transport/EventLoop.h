#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace velmo::providers {

// The process-wide event loop: a small set of workers, each one thread running its own
// io_context. A connection, the upstream exchanges it starts and their timers all stay on the
// worker that accepted it, so a request is served without handing work between threads (every
// hand-off costs a thread wake-up, which dominated the gateway's latency). Work from other
// threads is posted to a worker. Threads start on first use and are joined at process exit; no
// code may block one of them.
class EventLoop {
public:
    static EventLoop& shared();

    // The first worker's context: for long-lived single objects (a listener, a signal set).
    boost::asio::io_context& context();
    // The worker contexts in turn, to spread independent work (connections, spawned tasks).
    boost::asio::io_context& nextContext();
    // An executor of nextContext().
    boost::asio::any_io_executor executor();
    boost::asio::io_context& contextAt(std::size_t worker);
    std::size_t threadCount() const;

    // The index of the worker whose thread calls this, or `npos` on any other thread.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static std::size_t currentWorker();

    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

private:
    EventLoop();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Coroutines on these workers, and g++ 12 (the compiler of Debian 12). g++ 12 mishandles temporaries
// in the operand of co_await: a temporary built there (a brace-built value, a lambda with captures,
// a call's result inside a larger expression, async_initiate's token and operation) may be
// destroyed twice, or the wait miscompiled. So an awaited operation that would build one is first
// named, and the local awaited: `auto work = run(...); co_await std::move(work);`. Each such site
// cites this note as "the g++ 12 co_await rule".

}  // namespace velmo::providers
