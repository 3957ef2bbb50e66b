#pragma once

#include "core/PersistenceService.h"
#include "core/SecureKeyStore.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::app {

class AppSettings;
class AppearanceStore;
class KeyVaultStore;
class LocalKeysStore;
class RouterConfigStore;
class ServerController;
class WaitingChanges;

// The long-lived objects of the windowed application, built once on the main thread and kept for
// the life of the process. Building reads the three JSON files and the vault (each store falls
// back to its defaults on its own) and writes nothing; the server is not started here. Destroying
// it writes the changes still waiting for a busy data folder, waiting a few seconds in all
// (DataFolderLock::kWait), and reports those it could not write on standard error.
class AppEnvironment final {
public:
    // Builds, in this order: the user's settings (the INI file `settingsFile` when given, else the
    // user's own store), the server controller, the catalog, the data folder (the shared one
    // unless `persistence` names another), the appearance store, the key status store over the
    // vault "vault.vl" of the data folder, the local keys store, the routing configuration store
    // and the view of their waiting changes.
    // `machineEntropy` replaces the vault's machine identity (tests); empty means this machine's.
    explicit AppEnvironment(std::optional<core::PersistenceService> persistence = std::nullopt,
                            core::SecureKeyStore::MachineEntropy machineEntropy = nullptr,
                            const QString& settingsFile = {});
    ~AppEnvironment();
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    AppSettings& settings() const { return *m_settings; }
    ServerController& server() const { return *m_server; }
    core::ModelCatalog& catalog() const { return *m_catalog; }
    AppearanceStore& appearance() const { return *m_appearance; }
    KeyVaultStore& vault() const { return *m_vault; }
    LocalKeysStore& localKeys() const { return *m_localKeys; }
    RouterConfigStore& routerConfig() const { return *m_routerConfig; }
    WaitingChanges& waitingChanges() const { return *m_waitingChanges; }

private:
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ServerController> m_server;
    std::unique_ptr<core::ModelCatalog> m_catalog;
    std::unique_ptr<AppearanceStore> m_appearance;
    std::unique_ptr<KeyVaultStore> m_vault;
    std::unique_ptr<LocalKeysStore> m_localKeys;
    std::unique_ptr<RouterConfigStore> m_routerConfig;
    std::unique_ptr<WaitingChanges> m_waitingChanges;
};

}  // namespace velmo::app
