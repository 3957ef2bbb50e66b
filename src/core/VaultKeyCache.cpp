#include "core/VaultKeyCache.h"

#include <openssl/crypto.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <utility>

namespace velmo::core {

namespace {

std::int64_t nanos(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Frees a map of keys after overwriting every key, so no copy outlives its use.
void wipe(const SecureKeyStore::KeyMap* keys) {
    auto* map = const_cast<SecureKeyStore::KeyMap*>(keys);  // made non-const by read()
    for (auto& entry : *map) OPENSSL_cleanse(entry.second.data(), entry.second.size());
    delete map;
}

}  // namespace

VaultKeyCache::VaultKeyCache(SecureKeyStore store) : m_store(std::move(store)) {}

VaultKeyCache::Answer VaultKeyCache::read() const {
    auto loaded = m_store.loadKeys();
    if (!loaded) return loaded.error();
    return KeyMapPointer(new SecureKeyStore::KeyMap(std::move(loaded).value()), &wipe);
}

VaultKeyCache::Answer VaultKeyCache::loadKeys() const {
    struct stat st {};
    if (::stat(m_store.vaultURL().c_str(), &st) != 0) {
        std::lock_guard lock(m_mutex);
        m_identity.reset();
        m_answer.reset();
        return read();
    }
    const Identity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::int64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim)};
    {
        std::lock_guard lock(m_mutex);
        if (m_identity == identity) return *m_answer;
    }

    // Read after the stat: should the file be replaced in between, the newer content is kept under
    // the older identity, which the next stat no longer finds.
    Answer answer = read();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = nanos(now) - identity.modified >= kSettleTime;
    const bool keep = answer.ok() || answer.error().kind == SecureKeyStore::VaultError::Kind::corrupted;
    std::lock_guard lock(m_mutex);
    if (settled && keep) {
        m_identity = identity;
        m_answer = answer;
    } else {
        m_identity.reset();
        m_answer.reset();
    }
    return answer;
}

}  // namespace velmo::core
