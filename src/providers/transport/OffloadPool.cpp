#include "providers/transport/OffloadPool.h"

#include "providers/transport/EventLoop.h"

#include <boost/asio/thread_pool.hpp>

namespace velmo::providers {

namespace {
constexpr std::size_t kThreads = 2;
}  // namespace

struct OffloadPool::Impl {
    boost::asio::thread_pool pool{kThreads};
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

}  // namespace velmo::providers
