#pragma once

#include <functional>

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::app {
class AppEnvironment;
class AppSettings;
class AppearanceStore;
class KeyVaultStore;
class LocalKeysStore;
class RouterConfigStore;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class DocsPageCache;

// What a screen of the main window may use: the six shared objects of the application's
// environment, the user's settings and the way to open the Settings window. Every object outlives
// every screen (they live as long as the application), so a screen keeps references to what it
// needs and never owns any of them.
struct ScreenContext {
    app::ServerController& server;
    core::ModelCatalog& catalog;
    app::AppearanceStore& appearance;
    app::KeyVaultStore& vault;
    app::LocalKeysStore& localKeys;
    app::RouterConfigStore& routerConfig;
    app::AppSettings& settings;
    // Opens the Settings window, or brings the open one to the front.
    std::function<void()> openSettings;
    // Where the Docs screen keeps its built document between visits; none: built at every visit.
    DocsPageCache* docsPages = nullptr;

    // The environment's objects, with `openSettings` as the Settings opener.
    static ScreenContext from(app::AppEnvironment& environment, std::function<void()> openSettings);
};

}  // namespace velmo::ui
