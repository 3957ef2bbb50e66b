#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace boost::asio {
class io_context;
}

namespace velmo::providers {

// The process-wide event loop: one io_context run by a small pool of threads. It serves the
// listening socket, every connection coroutine, upstream transfers, retries and timers. Threads
// start on first use and are joined at process exit; no code may block one of them.
class EventLoop {
public:
    static EventLoop& shared();

    boost::asio::io_context& context();
    boost::asio::any_io_executor executor();
    std::size_t threadCount() const;

    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

private:
    EventLoop();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmo::providers
