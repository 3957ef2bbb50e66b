#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

// The tray icon and its menu: the server's status and today's traffic in two text lines, then
// start or stop, copy the endpoint URL, open the main window and quit. It is shown while the
// "menuBarExtraEnabled" setting is on (and the desktop has a tray), and follows a change of the
// setting at once. While shown, the summary line is read from the server's usage meter every 5 s.
// A left click on the icon opens the same menu as a right click (on many panels the only way).
// Main thread only.
class MenuBarExtra final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 5000;

    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> quit;
        std::function<void(const QString&)> copy;
    };

    // `server` and `settings` must outlive the object.
    MenuBarExtra(app::ServerController& server, app::AppSettings& settings, Actions actions,
                 QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // The menu and its items (in menu order), for the tray and for tests.
    QMenu& menu() const { return *m_menu; }
    QAction& statusItem() const { return *m_status; }
    QAction& summaryItem() const { return *m_summary; }
    QAction& toggleItem() const { return *m_toggle; }
    QAction& copyItem() const { return *m_copy; }
    QAction& openItem() const { return *m_open; }
    QAction& quitItem() const { return *m_quit; }

    // The summary line ("" until the first refresh).
    const QString& summary() const { return m_summaryText; }
    // Reads the usage meter now and sets the summary line.
    void refreshSummary();
    // The icon was activated: a plain click (Trigger) pops the menu up under the pointer.
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

    // Whether the extra is present: the setting is on. (The icon itself appears only where the
    // desktop has a tray.)
    bool isPresent() const { return m_present; }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

    // The tray image: our own artwork (18 px, with a 36 px version for dense screens), else the
    // "point.3.connected.trianglepath.dotted" symbol, else an empty icon. Made once, then kept.
    static QIcon menuBarImage();

private:
    void updateFromState();
    void updatePresence();

    app::ServerController& m_server;
    app::AppSettings& m_settings;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_status;
    QAction* m_summary;
    QAction* m_toggle;
    QAction* m_copy;
    QAction* m_open;
    QAction* m_quit;
    QString m_summaryText;
    QTimer m_refresh;
    bool m_present = false;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

}  // namespace velmo::ui
