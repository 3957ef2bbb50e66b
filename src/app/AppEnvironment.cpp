/*
 * Builds the windowed application's long-lived objects in a fixed order and, on destruction,
 * writes what is still waiting for the data folder. The settings and server controller come first;
 * the catalog and the stores follow over one resolved data folder. WaitingChanges comes last
 * because it is built from references to four of those stores and the folder's root. The
 * destructor body runs before any member is destroyed, so every store still exists when `finish`
 * is called.
 */
#include "app/AppEnvironment.h"

#include "app/AppSettings.h"
#include "app/AppearanceStore.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/RouterConfigStore.h"
#include "app/SaveRetry.h"
#include "app/ServerController.h"
#include "app/WaitingChanges.h"
#include "core/DataFolderLock.h"
#include "core/ModelCatalog.h"

namespace velmo::app {

AppEnvironment::AppEnvironment(std::optional<core::PersistenceService> persistence,
                               core::SecureKeyStore::MachineEntropy machineEntropy,
                               const QString& settingsFile) {
    // An empty `settingsFile` selects AppSettings' default constructor; any other value opens that
    // INI file.
    m_settings = settingsFile.isEmpty() ? std::make_unique<AppSettings>()
                                        : std::make_unique<AppSettings>(settingsFile);
    // The server controller receives `persistence` as given, possibly empty, before the folder
    // below is resolved.
    m_server = std::make_unique<ServerController>(*m_settings, persistence);
    m_catalog = std::make_unique<core::ModelCatalog>();
    // The first use of the shared data folder creates it.
    const core::PersistenceService folder = persistence ? *persistence : core::PersistenceService::shared();
    m_appearance = std::make_unique<AppearanceStore>(folder);
    // The vault file sits in the resolved folder, and the entropy function is moved into the key
    // store.
    m_vault = std::make_unique<KeyVaultStore>(core::SecureKeyStore(
        folder.fileURL(core::PersistenceService::kVaultFile), std::move(machineEntropy)));
    m_localKeys = std::make_unique<LocalKeysStore>(folder);
    m_routerConfig = std::make_unique<RouterConfigStore>(folder);
    m_waitingChanges = std::make_unique<WaitingChanges>(*m_routerConfig, *m_localKeys, *m_vault,
                                                        *m_appearance, folder.rootDirectory());
}

// `finish` is given a single kWait bound for all the stores, and each change it returns as
// unwritten is reported once.
AppEnvironment::~AppEnvironment() {
    // Each store would wait for the folder on its own when destroyed: one bound for all instead.
    for (const std::string& lost : m_waitingChanges->finish(core::DataFolderLock::kWait))
        SaveRetry::reportAtQuit(lost);
}

}  // namespace velmo::app
