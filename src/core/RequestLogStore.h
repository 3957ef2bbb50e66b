#pragma once

#include "core/RequestLogEntry.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velmo::core {

// The live in-memory request log: the newest 500 entries, oldest first, and a revision that grows
// with every change. Every operation takes one internal mutex, so the gateway's request threads
// and the screens' timers may call it from any thread; readers get copies.
class RequestLogStore {
public:
    static constexpr std::size_t kCapacity = 500;

    // Entries and revision read together under the lock.
    struct Snapshot {
        std::int64_t revision = 0;
        std::vector<RequestLogEntry> entries;
    };

    RequestLogStore() = default;
    RequestLogStore(const RequestLogStore&) = delete;
    RequestLogStore& operator=(const RequestLogStore&) = delete;

    // Adds the entry at the end, drops the oldest beyond kCapacity, then revision + 1.
    void append(RequestLogEntry entry);
    // Empties the log; revision + 1 (also when it was already empty).
    void clear();

    std::vector<RequestLogEntry> entries() const;
    std::int64_t revision() const;
    Snapshot snapshot() const;

    // The export document: a JSON array of the entries' metadata, oldest first, pretty-printed with
    // sorted keys; never the bodies. Never fails ("[]" should encoding ever fail).
    std::string exportJSON() const;

private:
    mutable std::mutex m_mutex;
    std::deque<RequestLogEntry> m_entries;
    std::int64_t m_revision = 0;
};

}  // namespace velmo::core
