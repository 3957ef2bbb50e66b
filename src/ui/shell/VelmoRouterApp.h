#pragma once

#include "ui/ScreenContext.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace velmo::app {
class AppEnvironment;
}

namespace velmo::ui {

class DocsPageCache;
class MainWindow;
class MenuBarExtra;
class SettingsView;
class Theme;
class WaitingChangesWindow;

// The windowed application: the one environment of the process, the theme, the main window, the
// Settings window and the tray. The main window opens at launch; the server starts when a main
// window comes on screen and "autoStartServer" is on. Closing the last window quits when
// "keepServingWhenClosed" is off, or when there is no tray icon to come back through (the desktop
// has no tray, or "menuBarExtraEnabled" is off); otherwise the server and the tray stay. Quitting
// stops the server and waits for its end before anything is destroyed; while changes wait for a
// busy data folder, it also waits for them to be saved, or for the user to quit without them (see
// WaitingChangesWindow). Main thread only.
class VelmoRouterApp final : public QObject {
    Q_OBJECT
public:
    // Takes the environment (the application's one, or a test's).
    explicit VelmoRouterApp(std::unique_ptr<app::AppEnvironment> environment, QObject* parent = nullptr);
    // `trayAvailable` tells whether the desktop has a system tray now (by default, Qt's answer).
    VelmoRouterApp(std::unique_ptr<app::AppEnvironment> environment, std::function<bool()> trayAvailable,
                   QObject* parent = nullptr);
    // Closes the windows and tray first, the environment last.
    ~VelmoRouterApp() override;

    app::AppEnvironment& environment() const { return *m_environment; }
    MenuBarExtra& menuBarExtra() const { return *m_tray; }
    // The main window, or null while none is open.
    MainWindow* mainWindow() const;

    // Shows and raises the main window, building it again if it was closed.
    void openMainWindow();
    // Shows and raises the Settings window, building it when none is open: there is never a second
    // one. The screens and the menu bar open it through here.
    void openSettings();
    // The Settings window, or null while none is open (closing it deletes it).
    SettingsView* settingsWindow() const;
    // Whether closing the last window ends the application: when "keepServingWhenClosed" was
    // turned off (a setting never written counts as on), or when there is no tray icon (no tray on
    // the desktop, or the icon turned off).
    bool shouldQuitAfterLastWindowClosed() const;
    // Hides the windows and stops the server. When changes wait for a busy data folder, shows the
    // window that says so, until they are saved or the user quits without them. Once the server has
    // ended (a few seconds at most) and nothing waits, emits quitFinished; the process entry then
    // ends the event loop. Every Quit comes here (the File menu and its shortcut, the tray, closing
    // the last window when that quits); while quitting, it brings the waiting window to the front.
    void quit();
    // The session ends (SIGTERM, SIGINT): quits as quit() does, but asks nothing. The waiting window
    // closes, and what still waits is written as the environment goes, waiting for the folder a few
    // seconds in all (see AppEnvironment), or reported on standard error.
    void endSession();
    bool isQuitting() const { return m_quitting; }
    // The window of quit() while changes wait, or null.
    WaitingChangesWindow* waitingChangesWindow() const;

signals:
    // Quitting is done: the server has ended (or the wait gave up).
    void quitFinished();

private:
    void autoStart();
    void lastWindowClosed();
    void beginQuit(bool ask);
    // Brings the window of quit() to the front while it still waits.
    void raiseWaitingWindow();
    // Emits quitFinished once the server has ended and no change waits any more.
    void finishQuitWhenDone();
    void finishQuit();
    // Stops a running or starting server and runs the event loop until it has ended.
    void stopServerAndWait();

    std::unique_ptr<app::AppEnvironment> m_environment;
    std::function<bool()> m_trayAvailable;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<DocsPageCache> m_docsPages;
    std::unique_ptr<ScreenContext> m_context;
    std::unique_ptr<MenuBarExtra> m_tray;
    QPointer<MainWindow> m_mainWindow;
    QPointer<SettingsView> m_settingsWindow;
    QPointer<WaitingChangesWindow> m_waitingWindow;
    bool m_quitting = false;
    bool m_serverEnded = false;
    bool m_changesSettled = false;
    bool m_quitFinished = false;
};

}  // namespace velmo::ui
