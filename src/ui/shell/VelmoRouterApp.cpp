#include "ui/shell/VelmoRouterApp.h"

#include "app/AppEnvironment.h"
#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "app/WaitingChanges.h"
#include "ui/components/Clipboard.h"
#include "ui/docs/DocsPageCache.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/shell/WaitingChangesWindow.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace velmo::ui {

namespace {

// The longest quit waits for the server to close its connections.
constexpr int kQuitDeadlineMs = 10000;

void copyPlain(const QString& text) {
    copyToClipboard(text, ClipboardContent::plain);
}

// Brings an open window to the front, restoring it when minimised.
void showAndRaise(QWidget& window) {
    window.show();
    if (window.isMinimized()) window.showNormal();
    window.raise();
    window.activateWindow();
}

}  // namespace

VelmoRouterApp::VelmoRouterApp(std::unique_ptr<app::AppEnvironment> environment, QObject* parent)
    : VelmoRouterApp(std::move(environment), &QSystemTrayIcon::isSystemTrayAvailable, parent) {}

VelmoRouterApp::VelmoRouterApp(std::unique_ptr<app::AppEnvironment> environment,
                               std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_trayAvailable(std::move(trayAvailable)) {
    m_theme = std::make_unique<Theme>(&m_environment->appearance());
    m_docsPages = std::make_unique<DocsPageCache>();
    m_context =
        std::make_unique<ScreenContext>(ScreenContext::from(*m_environment, [this] { openSettings(); }));
    m_context->docsPages = m_docsPages.get();

    MenuBarExtra::Actions trayActions{[this] { openMainWindow(); }, [this] { quit(); }, copyPlain};
    m_tray = std::make_unique<MenuBarExtra>(m_environment->server(), m_environment->settings(), trayActions);

    // The last-window rule decides instead of Qt's default (quit).
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        gui->setQuitOnLastWindowClosed(false);
        connect(gui, &QGuiApplication::lastWindowClosed, this, &VelmoRouterApp::lastWindowClosed);
    }
}

VelmoRouterApp::~VelmoRouterApp() {
    // The event loop may have ended without quit() (the session ending): the server's connections
    // still close before any store goes.
    stopServerAndWait();
    delete m_waitingWindow.data();
    delete m_settingsWindow.data();
    delete m_mainWindow.data();
    m_tray.reset();
    m_context.reset();
    m_docsPages.reset();
    m_theme.reset();
    m_environment.reset();
}

MainWindow* VelmoRouterApp::mainWindow() const {
    return m_mainWindow.data();
}

void VelmoRouterApp::openMainWindow() {
    if (m_quitting) {
        // A second launch while changes wait: the window that says so comes to the front.
        raiseWaitingWindow();
        return;
    }
    if (!m_mainWindow) {
        m_mainWindow =
            new MainWindow(*m_context, {copyPlain, [this] { openSettings(); }, [this] { quit(); }});
        m_mainWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_mainWindow, &MainWindow::appeared, this, &VelmoRouterApp::autoStart);
        // Closing deletes the window; it may have been the last one.
        connect(m_mainWindow, &QObject::destroyed, this, [this] {
            m_mainWindow.clear();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->isWindow() &&
                    !(w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
                    return;
            lastWindowClosed();
        });
    }
    showAndRaise(*m_mainWindow);
}

void VelmoRouterApp::openSettings() {
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsView(*m_context);
        m_settingsWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    showAndRaise(*m_settingsWindow);
}

SettingsView* VelmoRouterApp::settingsWindow() const {
    return m_settingsWindow.data();
}

void VelmoRouterApp::autoStart() {
    auto& server = m_environment->server();
    if (!m_environment->settings().autoStartServer()) return;
    if (server.state().kind == app::ServerController::State::Kind::running) return;
    // start() does nothing while a start is under way or a server runs.
    server.start();
}

void VelmoRouterApp::lastWindowClosed() {
    if (shouldQuitAfterLastWindowClosed()) quit();
}

bool VelmoRouterApp::shouldQuitAfterLastWindowClosed() const {
    // A server left running needs a visible way back to it: the tray icon. Without a tray on the
    // desktop, or with the icon turned off in Settings, closing the last window quits.
    const app::AppSettings& settings = m_environment->settings();
    return !settings.keepServingWhenClosed() || !settings.menuBarExtraEnabled() || !m_trayAvailable ||
           !m_trayAvailable();
}

WaitingChangesWindow* VelmoRouterApp::waitingChangesWindow() const {
    return m_waitingWindow.data();
}

void VelmoRouterApp::quit() {
    if (m_quitting) {
        raiseWaitingWindow();
        return;
    }
    beginQuit(true);
}

void VelmoRouterApp::raiseWaitingWindow() {
    // Not once its wait has ended: it is closing.
    if (m_waitingWindow && !m_changesSettled && !m_waitingWindow->ended()) showAndRaise(*m_waitingWindow);
}

void VelmoRouterApp::endSession() {
    if (!m_quitting) {
        beginQuit(false);
        return;
    }
    // Already quitting, perhaps waiting for the folder: no window is answered at the session's end.
    m_changesSettled = true;
    if (m_waitingWindow) {
        m_waitingWindow->hide();
        m_waitingWindow->deleteLater();
    }
    finishQuitWhenDone();
}

void VelmoRouterApp::beginQuit(bool ask) {
    m_quitting = true;
    // The application leaves the screen at once; the server may take a moment to close.
    if (m_mainWindow) m_mainWindow->hide();
    if (m_settingsWindow) m_settingsWindow->hide();
    if (QSystemTrayIcon* tray = m_tray->trayIcon()) tray->hide();

    // Changes waiting for the folder are saved by their stores' retries while the window shows
    // them; nothing here waits for the folder.
    app::WaitingChanges& changes = m_environment->waitingChanges();
    m_changesSettled = !ask || changes.empty();
    if (!m_changesSettled) {
        m_waitingWindow = new WaitingChangesWindow(changes);
        connect(m_waitingWindow, &QDialog::accepted, this, [this] {
            m_changesSettled = true;
            m_waitingWindow->deleteLater();
            finishQuitWhenDone();
        });
        showAndRaise(*m_waitingWindow);
    }

    using Kind = app::ServerController::State::Kind;
    auto& server = m_environment->server();
    const auto ended = [&server] {
        const Kind kind = server.state().kind;
        return kind == Kind::stopped || kind == Kind::failed;
    };
    if (ended()) {
        m_serverEnded = true;
        finishQuitWhenDone();
        return;
    }
    connect(&server, &app::ServerController::stateChanged, this, [this, ended] {
        if (!ended()) return;
        m_serverEnded = true;
        finishQuitWhenDone();
    });
    QTimer::singleShot(kQuitDeadlineMs, this, [this] {
        m_serverEnded = true;
        finishQuitWhenDone();
    });
    // Stops a running server, or a start under way; its end arrives as a state change.
    server.toggle();
}

void VelmoRouterApp::finishQuitWhenDone() {
    if (m_serverEnded && m_changesSettled) finishQuit();
}

void VelmoRouterApp::finishQuit() {
    if (m_quitFinished) return;
    m_quitFinished = true;
    emit quitFinished();
}

void VelmoRouterApp::stopServerAndWait() {
    using Kind = app::ServerController::State::Kind;
    auto& server = m_environment->server();
    const auto ended = [&server] {
        const Kind kind = server.state().kind;
        return kind == Kind::stopped || kind == Kind::failed;
    };
    if (ended()) return;
    if (!m_quitting) server.toggle();
    QElapsedTimer clock;
    clock.start();
    while (!ended() && clock.elapsed() < kQuitDeadlineMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace velmo::ui
