#pragma once

#include <cstddef>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace velmo::test {

// Holds every thread of the shared offload pool in a job until released (or destroyed), so that a
// job asked for meanwhile waits in the pool's queue: a test can act while work sits there.
class BusyOffloadPool {
public:
    BusyOffloadPool();
    ~BusyOffloadPool() { release(); }
    BusyOffloadPool(const BusyOffloadPool&) = delete;
    BusyOffloadPool& operator=(const BusyOffloadPool&) = delete;

    // Lets the held jobs end and waits until they have.
    void release();

private:
    std::latch m_started;
    std::promise<void> m_release;
    std::shared_future<void> m_releaseFuture{m_release.get_future().share()};
    bool m_released = false;
    std::vector<std::thread> m_threads;
};

}  // namespace velmo::test
