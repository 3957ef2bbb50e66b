#include "ui/screenshots/Scenes.h"

#include "ui/docs/DocsView.h"
#include "ui/screenshots/Gallery.h"
#include "ui/shell/ScreenFactory.h"

#include "app/AppEnvironment.h"
#include "app/AppSettings.h"
#include "ui/shell/MainWindow.h"

namespace velmo::screenshots {

namespace {

// A section's screen as the main window shows it.
Scene screen(const char* name, app::AppSection section) {
    return {QString::fromLatin1(name), {900, 700}, [section](SceneContext& c) {
                return ui::makeScreen(section, c.screen);
            }};
}

// The main window on `section`, with the palette open when asked.
Scene mainWindow(const char* section, bool palette = false) {
    const QString name = QStringLiteral("main-") + QString::fromLatin1(section).toLower() +
                         (palette ? QStringLiteral("-palette") : QString());
    return {name, {1280, 846}, [section, palette](SceneContext& c) {
                c.env.settings().setSelectedSection(QString::fromLatin1(section));
                auto* window = new ui::MainWindow(c.screen, {});
                if (palette) window->togglePalette();
                return window;
            }};
}

}  // namespace

// Add a window or screen here, one line each: {"file-stem", {width, height}, builder}.
const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all{
        {QStringLiteral("gallery-tokens"), {1040, 1020}, [](SceneContext&) { return makeTokenGallery(); }},
        {QStringLiteral("gallery-components"),
         {1040, 900},
         [](SceneContext&) { return makeComponentGallery(); }},
        {QStringLiteral("gallery-symbols"), {1180, 960}, [](SceneContext&) { return makeSymbolGallery(); }},
        screen("screen-dashboard", app::AppSection::dashboard),
        screen("screen-models", app::AppSection::models),
        screen("screen-requests", app::AppSection::requests),
        screen("screen-keys", app::AppSection::keys),
        screen("screen-playground", app::AppSection::playground),
        screen("screen-docs", app::AppSection::docs),
        // The whole reference in one tall shot, and the screen when neither copy can be read.
        {QStringLiteral("screen-docs-reference"),
         {900, 10600},
         [](SceneContext& c) { return ui::makeScreen(app::AppSection::docs, c.screen); }},
        {QStringLiteral("screen-docs-unavailable"),
         {900, 700},
         [](SceneContext& c) {
             return new ui::DocsView(
                 c.screen.server, c.screen.settings,
                 {QStringLiteral(":/missing/API.md"), QStringLiteral("missing/docs/API.md")});
         }},
        mainWindow("Dashboard"),
        mainWindow("Models"),
        mainWindow("Requests"),
        mainWindow("Keys"),
        mainWindow("Playground"),
        mainWindow("Docs"),
        mainWindow("Dashboard", /*palette=*/true),
    };
    return all;
}

}  // namespace velmo::screenshots
