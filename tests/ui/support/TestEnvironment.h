#pragma once

#include "app/AppEnvironment.h"
#include "app/AppSettings.h"
#include "core/PersistenceService.h"
#include "core/SecureKeyStore.h"
#include "support/FreePort.h"
#include "support/TempDir.h"
#include "ui/ScreenContext.h"

#include <QString>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace velmo::test {

// An application environment over a fresh data folder and settings file of its own, with a fixed
// machine identity for the vault. `openSettingsCount` counts calls of the context's Settings opener.
struct TestEnvironment {
    TempDir dir;
    app::AppEnvironment environment{
        core::PersistenceService(dir.path() / "VelmoRouter"),
        [] { return Result<std::string, core::SecureKeyStore::VaultError>("test-machine/home"); },
        QString::fromStdString((dir.path() / "settings.ini").string())};
    int openSettingsCount = 0;

    app::AppSettings& settings() { return environment.settings(); }
    ui::ScreenContext context() {
        return ui::ScreenContext::from(environment, [this] { ++openSettingsCount; });
    }
};

}  // namespace velmo::test
