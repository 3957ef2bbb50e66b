#pragma once

#include "core/Result.h"
#include "core/SecureKeyStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velmo::core {

// The gateway's view of the provider-key vault: what SecureKeyStore::loadKeys() gives at this
// moment, for one `stat` of the file instead of a read, a key derivation and a decryption.
//
// The answer of the last read is kept together with the identity of the file it came from
// (device, inode, size, modification and change times in nanoseconds) and given again only while
// a `stat` before each use finds that same identity, so a key saved while the server runs (an
// atomic replacement: a new inode), a replaced, changed or damaged file is read again at the next
// use. A failed `stat` (no file, no access) reads afresh and keeps nothing. A file modified less
// than kSettleTime before its `stat` is read every time until it is older: a change in place within
// the file system's timestamp granularity could otherwise leave its size and times as they were. Only a
// map and the damaged-vault error are kept; any other error is read afresh at the next use.
//
// Safe to call from any thread; the map is shared read-only and wiped when the last user lets
// it go.
class VaultKeyCache {
public:
    using KeyMapPointer = std::shared_ptr<const SecureKeyStore::KeyMap>;
    using Answer = Result<KeyMapPointer, SecureKeyStore::VaultError>;

    static constexpr std::int64_t kSettleTime = 2'000'000'000;  // nanoseconds

    explicit VaultKeyCache(SecureKeyStore store);
    VaultKeyCache(const VaultKeyCache&) = delete;
    VaultKeyCache& operator=(const VaultKeyCache&) = delete;

    Answer loadKeys() const;

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0;  // nanoseconds since the epoch
        std::int64_t changed = 0;

        bool operator==(const Identity&) const = default;
    };

    Answer read() const;

    SecureKeyStore m_store;
    mutable std::mutex m_mutex;
    mutable std::optional<Identity> m_identity;
    mutable std::optional<Answer> m_answer;
};

}  // namespace velmo::core
