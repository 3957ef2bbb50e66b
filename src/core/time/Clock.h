#pragma once

#include <chrono>

namespace velmo::core {

using SystemTime = std::chrono::system_clock::time_point;

// The one seam for wall-clock and monotonic time; tests install a fixed or stepping clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual SystemTime now() const;
    virtual std::chrono::steady_clock::time_point monotonicNow() const;

    // The process-wide clock (the real one unless a test replaced it).
    static const Clock& current();
    // Replaces the process-wide clock; nullptr restores the real one. Not for use while requests run.
    static void install(const Clock* clock);
};

// Seconds from `started` to the process-wide clock's monotonic now (fractions kept).
double secondsSince(std::chrono::steady_clock::time_point started);

// Whether a wait of `wait` from the process-wide clock's monotonic now ends before `deadline`
// (false once the deadline has passed, and for a wait too long to add).
bool endsBefore(std::chrono::nanoseconds wait, std::chrono::steady_clock::time_point deadline);

// Seconds since the Unix epoch as a double (fractions kept).
double toUnixSeconds(SystemTime t);
SystemTime fromUnixSeconds(double seconds);

// The start of the local day (midnight in the process's time zone) that holds `now`.
SystemTime startOfLocalDay(SystemTime now);

}  // namespace velmo::core
