/*
 * Occupies each thread of the shared offload pool with a blocking job. One helper thread per pool
 * thread runs its own io_context and submits a job that counts down the latch and then waits on
 * the shared release future. The constructor returns once all jobs are running; release sets the
 * promise and joins the helpers.
 */
#include "support/BusyOffloadPool.h"

#include "providers/transport/OffloadPool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace velmo::test {

namespace asio = boost::asio;
using providers::OffloadPool;

BusyOffloadPool::BusyOffloadPool()
    : m_started(static_cast<std::ptrdiff_t>(OffloadPool::shared().threadCount())) {
    for (std::size_t i = 0; i < OffloadPool::shared().threadCount(); ++i) {
        m_threads.emplace_back([this] {
            asio::io_context io;
            asio::co_spawn(
                io,
                [this]() -> asio::awaitable<void> {
                    auto job = OffloadPool::run([this] {
                        m_started.count_down();
                        m_releaseFuture.wait();
                        return 0;
                    });
                    co_await std::move(job);
                },
                asio::detached);
            io.run();
        });
    }
    m_started.wait();
}

void BusyOffloadPool::release() {
    // Guards the one-shot promise, so the destructor does nothing after an explicit release.
    if (m_released) return;
    m_released = true;
    m_release.set_value();
    for (auto& t : m_threads) t.join();
}

}  // namespace velmo::test
