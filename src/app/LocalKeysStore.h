#pragma once

#include "core/APIKeyRecord.h"
#include "core/PersistenceService.h"

#include <QObject>

#include <string>
#include <vector>

namespace velmo::app {

// The observable list of local API keys behind the Keys screen, kept in "local-keys.json".
// Main thread only. Every change rewrites the whole file at once; write failures are ignored (the
// change stays in memory). A missing or bad file at construction gives an empty list and is left
// untouched until the first change.
class LocalKeysStore : public QObject {
    Q_OBJECT
public:
    explicit LocalKeysStore(core::PersistenceService persistence = core::PersistenceService::shared(),
                            QObject* parent = nullptr);

    // In creation order.
    const std::vector<core::APIKeyRecord>& keys() const { return m_keys; }
    const core::PersistenceService& persistence() const { return m_persistence; }

    // Issues a key and returns its token, the only moment it exists outside the client's hands.
    // An empty name becomes "Untitled key"; any other name is used as given (not trimmed).
    std::string create(std::string name);
    // Removes every record with this id, then saves.
    void revoke(const std::string& id);
    // Sets `enabled` of the first record with this id, then saves; an unknown id changes nothing
    // and writes nothing.
    void setEnabled(bool enabled, const std::string& id);
    // At least one record is enabled.
    bool hasEnabledKey() const;
    // Writes the whole list to "local-keys.json" (atomic; failures ignored).
    void save();

signals:
    // After every change of keys().
    void keysChanged();

private:
    core::PersistenceService m_persistence;
    std::vector<core::APIKeyRecord> m_keys;
};

}  // namespace velmo::app
