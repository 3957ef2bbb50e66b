#pragma once

#include "app/AppSection.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

// The main window's menu bar: "File" (Settings…, Close Window, Quit), "Edit" (the text editing
// commands of the focused field, then "Copy Endpoint URL", Ctrl+Shift+C), "Server" (start or stop,
// Ctrl+R) and "Go" (the six sections, Ctrl+1 to Ctrl+6, which write "selectedSection"). Ctrl
// stands in for the Command key; the menus show each shortcut in the platform's own notation.
// Main thread only.
class AppCommands final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const QString&)> copy;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    // Fills `window`'s menu bar. `server` and `settings` must outlive the commands, which the
    // window owns.
    AppCommands(QMainWindow& window, app::ServerController& server, app::AppSettings& settings, Hooks hooks);

    QMenu& serverMenu() const { return *m_serverMenu; }
    QMenu& goMenu() const { return *m_goMenu; }
    QAction& serverToggle() const { return *m_toggle; }
    QAction& goTo(app::AppSection section) const { return *m_goTo[static_cast<std::size_t>(section)]; }
    QAction& copyEndpoint() const { return *m_copyEndpoint; }

private:
    void updateToggle();

    app::ServerController& m_server;
    app::AppSettings& m_settings;
    Hooks m_hooks;
    QMenu* m_serverMenu = nullptr;
    QMenu* m_goMenu = nullptr;
    QAction* m_toggle = nullptr;
    QAction* m_copyEndpoint = nullptr;
    std::array<QAction*, app::kAllAppSections.size()> m_goTo{};
};

}  // namespace velmo::ui
