#pragma once

#include "core/RequestLogEntry.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmo::core {

// The live in-memory request log: the newest 500 entries, oldest first, and a revision that grows
// with every change. Every operation takes one internal mutex, so the gateway's request threads
// and the screens' timers may call it from any thread. An entry is immutable once appended and
// shared: under the lock a reader copies pointers only (never the bodies, up to 20 KB each), and an
// entry dropped from the log is freed after the lock is released.
class RequestLogStore {
public:
    static constexpr std::size_t kCapacity = 500;

    using EntryPointer = std::shared_ptr<const RequestLogEntry>;

    // Entries and revision read together under the lock. The entries stay valid and unchanged for
    // as long as the snapshot holds them, whatever happens to the log.
    struct Snapshot {
        std::int64_t revision = 0;
        bool reset = true;  // changesSince: `entries` replaces the reader's copy
        std::vector<EntryPointer> entries;
    };

    RequestLogStore() = default;
    RequestLogStore(const RequestLogStore&) = delete;
    RequestLogStore& operator=(const RequestLogStore&) = delete;

    // Adds the entry at the end, drops the oldest beyond kCapacity, then revision + 1.
    void append(RequestLogEntry entry);
    // Empties the log; revision + 1 (also when it was already empty).
    void clear();

    // Copies of the entries, made after the lock is released.
    std::vector<RequestLogEntry> entries() const;
    std::int64_t revision() const;
    Snapshot snapshot() const;

    // What changed since a reader's copy taken at `revision`: with `reset` false, `entries` are the
    // entries appended since then (oldest first; the reader appends them and drops its oldest beyond
    // kCapacity); with `reset` true (a clear since then, or a revision this log never had),
    // `entries` is the whole log, which replaces the copy. Nothing is copied when `revision` is
    // current. Pointers only are copied under the lock.
    Snapshot changesSince(std::int64_t revision) const;

    // The export document: a JSON array of the entries' metadata, oldest first, pretty-printed with
    // sorted keys; never the bodies. Never fails ("[]" should encoding ever fail).
    std::string exportJSON() const;

private:
    mutable std::mutex m_mutex;
    std::deque<EntryPointer> m_entries;
    std::int64_t m_revision = 0;
    std::int64_t m_clearedAt = 0;  // revision right after the latest clear
};

}  // namespace velmo::core
