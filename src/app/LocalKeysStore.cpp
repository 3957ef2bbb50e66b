#include "app/LocalKeysStore.h"

#include "core/text/UTF8.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace velmo::app {

namespace {

std::filesystem::path keysFile(const core::PersistenceService& persistence) {
    return persistence.fileURL(core::PersistenceService::kLocalKeysFile);
}

}  // namespace

LocalKeysStore::LocalKeysStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent), m_persistence(std::move(persistence)) {
    (void)reload();
}

StoreResult LocalKeysStore::reload() {
    const auto file = keysFile(m_persistence);
    auto loaded = core::loadLocalKeys(file);
    std::vector<core::APIKeyRecord> keys;
    if (loaded) {
        keys = std::move(*loaded);
    } else if (loaded.error().kind != core::FileLoadError::Kind::missing) {
        // Never start over a file we could not read: the next save would lose every key in it.
        m_loaded = false;
        const char* what = loaded.error().kind == core::FileLoadError::Kind::unreadable
                               ? "could not be read"
                               : "is not a valid key list";
        const bool hadKeys = !m_keys.empty();
        m_keys.clear();
        if (hadKeys) emit keysChanged();
        return failure("The local API key file " + file.string() + " " + what + " (" +
                       loaded.error().message +
                       "). Local keys cannot be changed until it is fixed, or removed to start with no local "
                       "keys.");
    }
    m_loaded = true;
    const bool changed = keys != m_keys;
    m_keys = std::move(keys);
    if (changed) emit keysChanged();
    setLastError(std::nullopt);
    return std::monostate{};
}

StoreResult LocalKeysStore::ensureLoaded() {
    if (m_loaded) return std::monostate{};
    return reload();
}

Result<core::DataFolderLock, StoreError> LocalKeysStore::lockForChange() {
    auto lock = m_persistence.lock();
    if (!lock)
        return failure("The local API keys could not be saved to " + keysFile(m_persistence).string() + " (" +
                       lock.error().description() + "). Nothing was changed.");
    return std::move(lock).value();
}

Result<std::string, StoreError> LocalKeysStore::create(std::string name) {
    auto lock = lockForChange();
    if (!lock) return lock.error();
    if (auto loaded = ensureLoaded(); !loaded) return loaded.error();
    if (name.empty()) name = "Untitled key";
    if (!core::text::isValidUTF8(name))
        return failure("The key was not created: its name is not valid UTF-8 text.");
    auto generated = core::APIKeyRecord::generate(std::move(name));
    auto keys = m_keys;
    keys.push_back(std::move(generated.record));
    if (auto saved = commit(*lock, std::move(keys)); !saved) return saved.error();
    return std::move(generated.token);
}

StoreResult LocalKeysStore::revoke(const std::string& id) {
    auto lock = lockForChange();
    if (!lock) return lock.error();
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    auto keys = m_keys;
    std::erase_if(keys, [&](const core::APIKeyRecord& r) { return r.id == id; });
    return commit(*lock, std::move(keys));
}

StoreResult LocalKeysStore::setEnabled(bool enabled, const std::string& id) {
    auto lock = lockForChange();
    if (!lock) return lock.error();
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    auto keys = m_keys;
    auto it = std::find_if(keys.begin(), keys.end(), [&](const core::APIKeyRecord& r) { return r.id == id; });
    if (it == keys.end()) return std::monostate{};
    it->enabled = enabled;
    return commit(*lock, std::move(keys));
}

bool LocalKeysStore::hasEnabledKey() const {
    return std::any_of(m_keys.begin(), m_keys.end(), [](const core::APIKeyRecord& r) { return r.enabled; });
}

StoreResult LocalKeysStore::save() {
    auto lock = lockForChange();
    if (!lock) return lock.error();
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    if (auto ec =
            m_persistence.saveJSON(*lock, core::PersistenceService::kLocalKeysFile, core::toJson(m_keys)))
        return failure("The local API keys could not be saved to " + keysFile(m_persistence).string() + " (" +
                       ec.message() + "). Nothing was changed.");
    setLastError(std::nullopt);
    return std::monostate{};
}

StoreResult LocalKeysStore::commit(const core::DataFolderLock& lock, std::vector<core::APIKeyRecord> keys) {
    if (auto ec = m_persistence.saveJSON(lock, core::PersistenceService::kLocalKeysFile, core::toJson(keys)))
        return failure("The local API keys could not be saved to " + keysFile(m_persistence).string() + " (" +
                       ec.message() + "). Nothing was changed.");
    m_keys = std::move(keys);
    emit keysChanged();
    setLastError(std::nullopt);
    return std::monostate{};
}

void LocalKeysStore::setLastError(std::optional<std::string> error) {
    if (error == m_lastError) return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

StoreError LocalKeysStore::failure(std::string message) {
    setLastError(message);
    return StoreError{std::move(message)};
}

}  // namespace velmo::app
