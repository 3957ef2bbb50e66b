#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace velmo::providers::transport {

// Wakes one awaiting coroutine from any thread (a libcurl callback in particular). A notify with
// nobody waiting is remembered, so the next wait returns at once; notifications do not count up.
// The waiter is always resumed through its own executor, never on the notifying thread.
class AsyncSignal : public std::enable_shared_from_this<AsyncSignal> {
public:
    static std::shared_ptr<AsyncSignal> create();

    void notify();
    // True when notified; false when the awaiting coroutine was cancelled (or the signal dropped).
    boost::asio::awaitable<bool> wait();
    // Resumes a stored waiter with "aborted" (used at shutdown so no waiter is left hanging).
    void abandon();

    struct Initiation;

private:
    AsyncSignal() = default;
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    void complete(boost::system::error_code ec);

    std::mutex m_mutex;
    std::optional<Handler> m_handler;
    boost::asio::any_io_executor m_executor;  // the waiter's executor, tracking work while it waits
    bool m_pending = false;
};

}  // namespace velmo::providers::transport
