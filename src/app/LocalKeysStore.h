#pragma once

#include "app/StoreError.h"
#include "core/APIKeyRecord.h"
#include "core/PersistenceService.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace velmo::app {

// The observable list of local API keys behind the Keys screen, kept in "local-keys.json".
// Main thread only. Every change rewrites the whole file at once, and is published only once it is
// on disk: a change whose save fails is not made, and the error is returned and kept in
// lastError(). A missing file is an empty list. A file that exists but cannot be read or decoded is
// never overwritten: the list is empty, lastError() says why, and every edit fails with that error
// until the file is fixed or removed (each edit first reads the file again). Every edit holds the
// data folder's lock from that read to the save; an edit that cannot get it (another process keeps
// the folder busy) fails and changes nothing.
class LocalKeysStore : public QObject {
    Q_OBJECT
public:
    explicit LocalKeysStore(core::PersistenceService persistence = core::PersistenceService::shared(),
                            QObject* parent = nullptr);

    // In creation order.
    const std::vector<core::APIKeyRecord>& keys() const { return m_keys; }
    const core::PersistenceService& persistence() const { return m_persistence; }

    // The last failure to load or save the file, as a sentence for the Keys screen; none after a
    // successful load or change. Changes emit lastErrorChanged().
    const std::optional<std::string>& lastError() const { return m_lastError; }

    // Issues a key and returns its token, the only moment it exists outside the client's hands.
    // An empty name becomes "Untitled key"; any other name is used as given (not trimmed). A name
    // that is not valid UTF-8 is refused.
    Result<std::string, StoreError> create(std::string name);
    // Removes every record with this id, then saves.
    StoreResult revoke(const std::string& id);
    // Sets `enabled` of the first record with this id, then saves; an unknown id changes nothing
    // and writes nothing.
    StoreResult setEnabled(bool enabled, const std::string& id);
    // At least one record is enabled.
    bool hasEnabledKey() const;
    // Writes the whole list to "local-keys.json" (atomic).
    StoreResult save();
    // Reads the file again (after the user fixed or removed it): the list and lastError() follow.
    StoreResult reload();

signals:
    // After every change of keys().
    void keysChanged();
    void lastErrorChanged();

private:
    // The data folder's lock for an edit; on failure the error says the keys were not saved.
    Result<core::DataFolderLock, StoreError> lockForChange();
    // Replaces the list with `keys` once they are saved; on failure nothing changes.
    StoreResult commit(const core::DataFolderLock& lock, std::vector<core::APIKeyRecord> keys);
    // Edits need a file that was read: reloads when the last load failed.
    StoreResult ensureLoaded();
    void setLastError(std::optional<std::string> error);
    StoreError failure(std::string message);

    core::PersistenceService m_persistence;
    std::vector<core::APIKeyRecord> m_keys;
    bool m_loaded = false;  // the file was read (or is missing) at the last load
    std::optional<std::string> m_lastError;
};

}  // namespace velmo::app
