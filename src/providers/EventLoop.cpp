#include "providers/EventLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace velmo::providers {

namespace asio = boost::asio;

struct EventLoop::Impl {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::vector<std::thread> threads;
};

namespace {
// VELMO_EVENT_LOOP_THREADS overrides the pool size (1–64); otherwise one thread per core, 2 to 4.
// More threads only add wake-ups: on 8 cores, 4 threads served c=64 ~30 % faster than 8, with ~25 %
// less CPU per request (bench/README.md).
std::size_t poolSize() {
    if (const char* v = std::getenv("VELMO_EVENT_LOOP_THREADS")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n >= 1 && n <= 64) return static_cast<std::size_t>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw == 0 ? 2 : hw, 2, 4);
}
}  // namespace

EventLoop::EventLoop() : m_impl(std::make_unique<Impl>()) {
    // OpenSSL frees a thread's own state (its random generator, among others) when the thread
    // ends, but only while the library is still initialised. Initialising it here, before the pool
    // exists, registers its exit-time cleanup first, so that cleanup runs after the pool's threads
    // have been joined. A call without any option would not register the cleanup.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    const std::size_t n = poolSize();
    m_impl->threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) m_impl->threads.emplace_back([this] { m_impl->context.run(); });
}

EventLoop::~EventLoop() {
    m_impl->guard.reset();
    m_impl->context.stop();
    for (auto& t : m_impl->threads)
        if (t.joinable()) t.join();
}

EventLoop& EventLoop::shared() {
    static EventLoop loop;
    return loop;
}

asio::io_context& EventLoop::context() { return m_impl->context; }

asio::any_io_executor EventLoop::executor() { return m_impl->context.get_executor(); }

std::size_t EventLoop::threadCount() const { return m_impl->threads.size(); }

}  // namespace velmo::providers
