#include "app/LocalKeysStore.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace velmo::app {

LocalKeysStore::LocalKeysStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent), m_persistence(std::move(persistence)) {
    // Any load failure starts from an empty list; the file stays untouched until the next change.
    auto loaded = core::loadLocalKeys(m_persistence.fileURL(core::PersistenceService::kLocalKeysFile));
    if (loaded) m_keys = std::move(*loaded);
}

std::string LocalKeysStore::create(std::string name) {
    if (name.empty()) name = "Untitled key";
    auto generated = core::APIKeyRecord::generate(std::move(name));
    m_keys.push_back(std::move(generated.record));
    emit keysChanged();
    save();
    return std::move(generated.token);
}

void LocalKeysStore::revoke(const std::string& id) {
    std::erase_if(m_keys, [&](const core::APIKeyRecord& r) { return r.id == id; });
    emit keysChanged();
    save();
}

void LocalKeysStore::setEnabled(bool enabled, const std::string& id) {
    auto it =
        std::find_if(m_keys.begin(), m_keys.end(), [&](const core::APIKeyRecord& r) { return r.id == id; });
    if (it == m_keys.end()) return;
    it->enabled = enabled;
    emit keysChanged();
    save();
}

bool LocalKeysStore::hasEnabledKey() const {
    return std::any_of(m_keys.begin(), m_keys.end(), [](const core::APIKeyRecord& r) { return r.enabled; });
}

void LocalKeysStore::save() {
    // Failures are ignored by design: the change stays in memory and the old file stays intact.
    (void)m_persistence.saveJSON(core::PersistenceService::kLocalKeysFile, core::toJson(m_keys));
}

}  // namespace velmo::app
