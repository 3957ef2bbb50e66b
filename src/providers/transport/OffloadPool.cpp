#include "providers/transport/OffloadPool.h"

#include "providers/transport/EventLoop.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>

namespace velmo::providers {

namespace {
constexpr std::size_t kThreads = 2;
}  // namespace

struct OffloadPool::Impl {
    boost::asio::thread_pool pool{kThreads};
    std::atomic<std::size_t> queued{0};
};

OffloadPool::OffloadPool() : m_impl(std::make_unique<Impl>()) {}

OffloadPool::~OffloadPool() {
    m_impl->pool.join();
}

OffloadPool& OffloadPool::shared() {
    // Work done here resumes on the event loop: the loop must be constructed first so that it is
    // destroyed after this pool.
    EventLoop::shared();
    static OffloadPool pool;
    return pool;
}

boost::asio::any_io_executor OffloadPool::executor() {
    return m_impl->pool.get_executor();
}

std::size_t OffloadPool::threadCount() const {
    return kThreads;
}

std::size_t OffloadPool::queuedJobs() const {
    return m_impl->queued.load(std::memory_order_relaxed);
}

void OffloadPool::queued(int change) {
    if (change > 0)
        m_impl->queued.fetch_add(1, std::memory_order_relaxed);
    else
        m_impl->queued.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace velmo::providers
