/*
 * Wakes a single stored coroutine handler from any thread. wait() hands an Initiation to
 * async_initiate, which, under the mutex, either consumes a remembered notify and posts completion
 * at once, or stores the type-erased handler with a work-tracking executor and hooks up
 * cancellation. notify(), abandon() and a cancellation all go through complete(), which takes the
 * stored handler out under the lock and posts it after unlocking. With no handler stored, only a
 * success is remembered.
 */
#include "providers/transport/AsyncSignal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmo::providers::transport {

namespace asio = boost::asio;
using boost::system::error_code;

std::shared_ptr<AsyncSignal> AsyncSignal::create() {
    // The constructor is private, so std::make_shared cannot reach it; wait() relies on
    // shared_from_this, so the object must live in a shared_ptr.
    return std::shared_ptr<AsyncSignal>(new AsyncSignal());
}

namespace {
void postCompletion(asio::any_io_executor ex, asio::any_completion_handler<void(error_code)> h,
                    error_code ec) {
    auto run = [h = std::move(h), ec]() mutable { std::move(h)(ec); };
    // An empty executor falls back to the system executor; in both cases the handler is posted,
    // never run inside the caller of complete().
    if (ex)
        asio::post(ex, std::move(run));
    else
        asio::post(asio::system_executor(), std::move(run));
}
}  // namespace

struct AsyncSignal::Initiation {
    std::shared_ptr<AsyncSignal> self;

    template <typename H>
    void operator()(H&& handler) const {
        asio::any_io_executor ex = asio::get_associated_executor(handler, asio::system_executor());
        // Erased first: the erased handler installs its own cancellation forwarding into the
        // original slot, so ours goes into the erased handler's slot.
        Handler h(std::forward<H>(handler));
        auto slot = h.get_cancellation_slot();
        std::unique_lock lock(self->m_mutex);
        if (self->m_pending) {
            self->m_pending = false;
            lock.unlock();
            postCompletion(ex, std::move(h), {});
            return;
        }
        // Assigned under the lock: nobody can complete the handler before the slot is set up.
        if (slot.is_connected()) {
            // A weak pointer keeps the slot from extending the signal's life; if the handler was
            // already taken, the aborting complete() finds none and leaves m_pending alone.
            slot.assign([weak = std::weak_ptr<AsyncSignal>(self)](asio::cancellation_type) {
                if (auto s = weak.lock()) s->complete(asio::error::operation_aborted);
            });
        }
        // Tracked work keeps the waiter's io_context from running out of work and returning while
        // nothing else is queued.
        self->m_executor = asio::prefer(ex, asio::execution::outstanding_work.tracked);
        self->m_handler.emplace(std::move(h));
    }
};

void AsyncSignal::complete(error_code ec) {
    std::unique_lock lock(m_mutex);
    if (!m_handler) {
        // An abort with no waiter is not remembered, so a later wait() still waits for a real
        // notify.
        if (!ec) m_pending = true;
        return;
    }
    Handler h = std::move(*m_handler);
    m_handler.reset();
    asio::any_io_executor ex = std::move(m_executor);
    m_executor = {};
    lock.unlock();
    postCompletion(std::move(ex), std::move(h), ec);
}

void AsyncSignal::notify() {
    complete({});
}

void AsyncSignal::abandon() {
    complete(asio::error::operation_aborted);
}

asio::awaitable<bool> AsyncSignal::wait() {
    // Named locals only: the g++ 12 co_await rule (EventLoop.h).
    auto token = asio::as_tuple(asio::use_awaitable);
    Initiation initiation{shared_from_this()};
    auto operation = asio::async_initiate<decltype(token), void(error_code)>(std::move(initiation), token);
    auto [ec] = co_await std::move(operation);
    // as_tuple returns the error as a value, so cancellation or abandon yields false instead of
    // throwing.
    co_return !ec;
}

}  // namespace velmo::providers::transport
