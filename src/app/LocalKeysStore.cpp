/*
 * Keeps the local API key records in a JSON file. m_state holds the list shown and the list saved,
 * and m_saver writes the file, waiting out a busy folder and reporting late outcomes back to
 * m_state. Each edit calls ensureLoaded(), copies the current list, changes the copy and passes it
 * to commit(). commit() serialises the list and lets m_state publish it or fall back to the saved
 * list. reload() drops any pending save and reads the file again; a missing file is an empty list,
 * and any other load failure blocks edits.
 */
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
    : QObject(parent),
      m_persistence(std::move(persistence)),
      m_state(
          m_saver, [this] { emit keysChanged(); }, [this] { emit lastErrorChanged(); }),
      m_saver(m_persistence, core::PersistenceService::kLocalKeysFile, "The local API keys",
              [this](const JSONFileSaver::Outcome& outcome) { m_state.retried(outcome); }) {
    (void)reload();
}

StoreResult LocalKeysStore::reload() {
    // Discarding first stops a change that waits for a busy folder from later overwriting the file
    // just re-read.
    m_saver.discard();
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
        // Shows an empty list, so no stale keys stay on screen while the file is unusable.
        m_state.load({});
        return m_state.failure(
            "The local API key file " + file.string() + " " + what + " (" + loaded.error().message +
            "). Local keys cannot be changed until it is fixed, or removed to start with no local "
            "keys.");
    }
    // A missing file also counts as loaded, so the first save creates it.
    m_loaded = true;
    m_state.load(std::move(keys));
    m_state.setLastError(std::nullopt);
    return std::monostate{};
}

StoreResult LocalKeysStore::ensureLoaded() {
    if (m_loaded) return std::monostate{};
    return reload();
}

Result<std::string, StoreError> LocalKeysStore::create(std::string name) {
    // While the file is unusable, reload() fails again and create() returns that same error.
    if (auto loaded = ensureLoaded(); !loaded) return loaded.error();
    name = nameFor(std::move(name));
    if (!core::text::isValidUTF8(name))
        return m_state.failure("The key was not created: its name is not valid UTF-8 text.");
    auto generated = core::APIKeyRecord::generate(std::move(name));
    auto keys = m_state.current();
    keys.push_back(std::move(generated.record));
    // If the save fails, the token is dropped and no key is created.
    if (auto saved = commit(std::move(keys)); !saved) return saved.error();
    return std::move(generated.token);
}

std::string LocalKeysStore::nameFor(std::string name) {
    if (name.empty()) return "Untitled key";
    return name;
}

StoreResult LocalKeysStore::revoke(const std::string& id) {
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    auto keys = m_state.current();
    // Removes every match; an unknown id still rewrites the unchanged list.
    std::erase_if(keys, [&](const core::APIKeyRecord& r) { return r.id == id; });
    return commit(std::move(keys));
}

StoreResult LocalKeysStore::setEnabled(bool enabled, const std::string& id) {
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    auto keys = m_state.current();
    auto it = std::find_if(keys.begin(), keys.end(), [&](const core::APIKeyRecord& r) { return r.id == id; });
    // Unknown id: success with no write.
    if (it == keys.end()) return std::monostate{};
    it->enabled = enabled;
    return commit(std::move(keys));
}

bool LocalKeysStore::hasEnabledKey() const {
    return std::any_of(m_state.current().begin(), m_state.current().end(),
                       [](const core::APIKeyRecord& r) { return r.enabled; });
}

StoreResult LocalKeysStore::save() {
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    return commit(m_state.current());
}

StoreResult LocalKeysStore::commit(std::vector<core::APIKeyRecord> keys) {
    // settle() uses the saver's outcome to decide whether `keys` is published, waits or is
    // replaced by the saved list.
    const auto outcome = m_saver.save(core::toJson(keys));
    return m_state.settle(std::move(keys), outcome);
}

}  // namespace velmo::app
