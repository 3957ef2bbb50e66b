#pragma once

#include "app/JSONFileSaver.h"
#include "app/SavedState.h"
#include "app/StoreError.h"
#include "core/PersistenceService.h"
#include "core/RouterConfig.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::app {

// The observable routing configuration behind the Models screen and the Settings import/export,
// kept in "router-config.json". Main thread only. Every assignment of the configuration (by an edit
// or whole) saves the file at once. A missing file is the empty configuration. A file that exists
// but cannot be read or decoded is never overwritten: the configuration is empty, lastError() says
// why, and every edit and export fails with that error until the file is fixed or removed (each
// first reads the file again), or an import the user confirmed moves it aside and takes its place.
//
// Saves never wait on the main thread for the data folder's lock (see JSONFileSaver). An
// assignment is published once it is on disk, or, while another process keeps the folder busy,
// published at once and written as soon as the folder is free; lastError() says meanwhile that it
// is not saved yet. An assignment whose save fails (at once or when its turn comes) is not made:
// the configuration goes back to what the file holds, and the error is returned (or, for a late
// failure, set) in lastError().
class RouterConfigStore : public QObject {
    Q_OBJECT
public:
    explicit RouterConfigStore(core::PersistenceService persistence = core::PersistenceService::shared(),
                               QObject* parent = nullptr);

    const core::RouterConfig& config() const { return m_state.current(); }
    // Replaces the whole configuration (the Settings import) and saves.
    StoreResult setConfig(core::RouterConfig config);
    const core::PersistenceService& persistence() const { return m_persistence; }
    // Where a change waits while the folder is busy (see WaitingChanges).
    JSONFileSaver& saver() { return m_saver; }

    // The last failure to load or save the file, as a sentence for the Models screen; while the
    // latest change waits for a busy folder, SaveRetry::waitingMessage(); none after a successful
    // load or save. Changes emit lastErrorChanged().
    const std::optional<std::string>& lastError() const { return m_state.lastError(); }

    // Each saves, also when nothing changed, except setAlias with an alias that is empty after
    // trimming, which changes and writes nothing (see core::RouterConfig).
    StoreResult setDisabled(bool disabled, const std::string& namespacedID);
    StoreResult toggleFavorite(const std::string& namespacedID);
    StoreResult setAlias(std::string_view alias, std::string target);
    StoreResult removeAlias(const std::string& alias);
    StoreResult setChain(const std::string& namespacedID, std::vector<std::string> chain);

    // The export document (the file's form), after reading the file again when the last load
    // failed. Refused while the file cannot be read or decoded: the store then holds an empty
    // stand-in, not the user's configuration.
    Result<std::string, StoreError> exportData();

    // Whether the file exists but cannot be read or decoded (read again when the last load failed).
    bool fileNeedsRepair();

    // What an import does with a file that cannot be read or decoded.
    enum class DamagedFile {
        refuse,     // nothing changes; the error says why
        moveAside,  // renamed to "router-config.json.damaged-<UTC time>", then replaced
    };
    // Decodes an export file and, when it is one, replaces the configuration with it (and saves).
    // Otherwise nothing changes and the error's message is kInvalidRouterConfigFileMessage; a failed
    // save gives the save's error (a file moved aside is then moved back). Unlike an edit, an import
    // never waits for a busy folder: it fails at once, and changes nothing.
    StoreResult importData(std::string_view bytes, DamagedFile damaged = DamagedFile::refuse);

    // Reads the file again (after the user fixed or removed it): the configuration and lastError()
    // follow, and an assignment still waiting for the folder is dropped.
    StoreResult reload();

signals:
    // After every assignment of the configuration.
    void configChanged();
    void lastErrorChanged();

private:
    // Edits need a file that was read: reloads when the last load failed.
    StoreResult ensureLoaded();
    // The data folder's lock for an import, without waiting; on failure the error says nothing
    // was saved.
    Result<core::DataFolderLock, StoreError> lockForChange();
    // Saves `config` (under `lock` when given) and publishes it once saved or waiting for the
    // folder; on failure the configuration goes back to the saved one.
    StoreResult commit(core::RouterConfig config, const core::DataFolderLock* lock = nullptr);
    // Applies `change` (which returns false for "nothing to do") to the loaded configuration.
    template <typename Edit>
    StoreResult edit(Edit change);
    // Renames the unusable file out of the way; returns its new path.
    Result<std::filesystem::path, StoreError> moveAside(const std::filesystem::path& file);

    core::PersistenceService m_persistence;
    bool m_loaded = false;      // the file was read (or is missing) at the last load
    std::string m_loadProblem;  // why it could not be used, while m_loaded is false
    // The configuration shown and the one the file holds (an empty one while m_loaded is false).
    // Before the saver, which may still report a retry as it goes.
    SavedState<core::RouterConfig> m_state;
    JSONFileSaver m_saver;
};

}  // namespace velmo::app
