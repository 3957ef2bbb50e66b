#pragma once

#include "app/JSONFileSaver.h"
#include "app/SavedState.h"
#include "app/StoreError.h"
#include "core/APIKeyRecord.h"
#include "core/PersistenceService.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace velmo::app {

// The observable list of local API keys behind the Keys screen, kept in "local-keys.json".
// Main thread only. Every change rewrites the whole file at once. A missing file is an empty list.
// A file that exists but cannot be read or decoded is never overwritten: the list is empty,
// lastError() says why, and every edit fails with that error until the file is fixed or removed
// (each edit first reads the file again).
//
// Saves never wait on the main thread for the data folder's lock (see JSONFileSaver). A change is
// published once it is on disk, or, while another process keeps the folder busy, published at once
// and written as soon as the folder is free; lastError() says meanwhile that it is not saved yet.
// A change whose save fails (at once or when its turn comes) is not made: the list goes back to
// what the file holds, and the error is returned (or, for a late failure, set) in lastError().
class LocalKeysStore : public QObject {
    Q_OBJECT
public:
    explicit LocalKeysStore(core::PersistenceService persistence = core::PersistenceService::shared(),
                            QObject* parent = nullptr);

    // In creation order.
    const std::vector<core::APIKeyRecord>& keys() const { return m_state.current(); }
    const core::PersistenceService& persistence() const { return m_persistence; }
    // Where a change waits while the folder is busy (see WaitingChanges).
    JSONFileSaver& saver() { return m_saver; }

    // The last failure to load or save the file, as a sentence for the Keys screen; while the
    // latest change waits for a busy folder, SaveRetry::waitingMessage(); none after a successful
    // load or save. Changes emit lastErrorChanged().
    const std::optional<std::string>& lastError() const { return m_state.lastError(); }

    // Issues a key named nameFor(name) and returns its token, the only moment it exists outside
    // the client's hands. A name that is not valid UTF-8 is refused.
    Result<std::string, StoreError> create(std::string name);
    // The name create() gives a key asked for as `name`: "Untitled key" for an empty one, any other
    // as given (not trimmed).
    static std::string nameFor(std::string name);
    // Removes every record with this id, then saves.
    StoreResult revoke(const std::string& id);
    // Sets `enabled` of the first record with this id, then saves; an unknown id changes nothing
    // and writes nothing.
    StoreResult setEnabled(bool enabled, const std::string& id);
    // At least one record is enabled.
    bool hasEnabledKey() const;
    // Writes the whole list to "local-keys.json" (atomic).
    StoreResult save();
    // Reads the file again (after the user fixed or removed it): the list and lastError() follow,
    // and a change still waiting for the folder is dropped.
    StoreResult reload();

signals:
    // After every change of keys().
    void keysChanged();
    void lastErrorChanged();

private:
    // Saves `keys` and publishes them once saved or waiting for the folder; on failure the list
    // goes back to the saved one.
    StoreResult commit(std::vector<core::APIKeyRecord> keys);
    // Edits need a file that was read: reloads when the last load failed.
    StoreResult ensureLoaded();

    core::PersistenceService m_persistence;
    bool m_loaded = false;  // the file was read (or is missing) at the last load
    // The keys shown and those the file holds (none while m_loaded is false). Before the saver,
    // which may still report a retry as it goes.
    SavedState<std::vector<core::APIKeyRecord>> m_state;
    JSONFileSaver m_saver;
};

}  // namespace velmo::app
