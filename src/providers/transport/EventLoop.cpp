#include "providers/transport/EventLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace velmo::providers {

namespace asio = boost::asio;

namespace {
thread_local std::size_t t_worker = EventLoop::npos;

// VELMO_EVENT_LOOP_THREADS overrides the number of workers (1–64); otherwise one per core, 2 to 4
// (bench/README.md has the measurements behind the cap).
std::size_t poolSize() {
    if (const char* v = std::getenv("VELMO_EVENT_LOOP_THREADS")) {
        const std::string_view text(v);
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc{} && end == text.data() + text.size() && n >= 1 && n <= 64) return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw == 0 ? 2 : hw, 2, 4);
}
}  // namespace

struct EventLoop::Impl {
    // An io_context whose pending work can be dropped without destroying it.
    struct Context : asio::io_context {
        using asio::io_context::io_context;
        void dropPendingWork() { shutdown(); }
    };
    struct Worker {
        // One thread runs it: the hint lets Asio keep work posted from that thread on that
        // thread, without waking anyone.
        Context context{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<std::size_t> next{0};
};

EventLoop::EventLoop() : m_impl(std::make_unique<Impl>()) {
    // OpenSSL frees a thread's own state (its random generator, among others) when the thread
    // ends, but only while the library is still initialised. Initialising it here, before the pool
    // exists, registers its exit-time cleanup first, so that cleanup runs after the pool's threads
    // have been joined. A call without any option would not register the cleanup.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    const std::size_t n = poolSize();
    m_impl->workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) m_impl->workers.push_back(std::make_unique<Impl::Worker>());
    for (std::size_t i = 0; i < n; ++i) {
        Impl::Worker& w = *m_impl->workers[i];
        w.thread = std::thread([&w, i] {
            t_worker = i;
            w.context.run();
        });
    }
}

EventLoop::~EventLoop() {
    for (auto& w : m_impl->workers) {
        w->guard.reset();
        w->context.stop();
    }
    for (auto& w : m_impl->workers)
        if (w->thread.joinable()) w->thread.join();
    // Work still queued on one worker may own objects of another (a connection's last handler
    // holds the server, whose timers live on the first worker): every queue is emptied while
    // all contexts still exist, and only then are the contexts destroyed.
    for (auto& w : m_impl->workers) w->context.dropPendingWork();
}

EventLoop& EventLoop::shared() {
    static EventLoop loop;
    return loop;
}

asio::io_context& EventLoop::context() {
    return m_impl->workers.front()->context;
}

asio::io_context& EventLoop::nextContext() {
    const std::size_t i = m_impl->next.fetch_add(1, std::memory_order_relaxed) % m_impl->workers.size();
    return m_impl->workers[i]->context;
}

asio::any_io_executor EventLoop::executor() {
    return nextContext().get_executor();
}

asio::io_context& EventLoop::contextAt(std::size_t worker) {
    return m_impl->workers.at(worker)->context;
}

std::size_t EventLoop::threadCount() const {
    return m_impl->workers.size();
}

std::size_t EventLoop::currentWorker() {
    return t_worker;
}

}  // namespace velmo::providers
