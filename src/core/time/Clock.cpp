/*
 * Implements the process-wide clock seam: a static real Clock backs an atomic pointer that
 * current() reads and install() swaps. The free helpers measure elapsed time, check deadlines and
 * convert times through whichever clock is installed. The base class reads go straight to the
 * standard system and steady clocks.
 */
#include "core/time/Clock.h"

#include <atomic>
#include <ctime>

namespace velmo::core {

namespace {
const Clock kRealClock;
// The real clock lives for the whole process, so the pointer always has a target, and
// install(nullptr) points back here.
std::atomic<const Clock*> g_clock{&kRealClock};
}  // namespace

SystemTime Clock::now() const {
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point Clock::monotonicNow() const {
    return std::chrono::steady_clock::now();
}

const Clock& Clock::current() {
    // The acquire load pairs with the release store in install(), so a clock installed from
    // another thread is seen fully constructed.
    return *g_clock.load(std::memory_order_acquire);
}

void Clock::install(const Clock* clock) {
    g_clock.store(clock ? clock : &kRealClock, std::memory_order_release);
}

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(Clock::current().monotonicNow() - started).count();
}

bool endsBefore(std::chrono::nanoseconds wait, std::chrono::steady_clock::time_point deadline) {
    const auto now = Clock::current().monotonicNow();
    // Comparing the wait with the time left, rather than computing now + wait, means a huge wait
    // cannot overflow. With now at 10 s and the deadline at 12 s, a 1 s wait gives true and a 2 s
    // wait gives false.
    return now < deadline && wait < deadline - now;
}

double toUnixSeconds(SystemTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

SystemTime fromUnixSeconds(double seconds) {
    return SystemTime(
        std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(seconds)));
}

SystemTime startOfLocalDay(SystemTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;  // whatever holds at that midnight
    const std::time_t midnight = std::mktime(&local);
    // If mktime cannot represent that local midnight, the input time is returned unchanged.
    if (midnight == static_cast<std::time_t>(-1)) return now;
    return std::chrono::system_clock::from_time_t(midnight);
}

}  // namespace velmo::core
