/*
 * Builds one tray menu and keeps it in step with the server: the status line and the start/stop
 * title follow each stateChanged, and the disabled summary line is read from the usage meter on a
 * timer. The menuBarExtraEnabled setting decides presence: turning it on reads the summary, starts
 * the timer and shows the tray icon, creating it on first use outside windowless platforms;
 * turning it off stops the timer and hides the icon. Menu items call the optional Actions hooks
 * and skip any that are empty.
 */
#include "ui/shell/MenuBarExtra.h"

#include "app/AppSettings.h"
#include "app/EndpointText.h"
#include "app/ServerController.h"
#include "core/UsageMeter.h"
#include "core/time/Clock.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/shell/ShellTexts.h"
#include "ui/theme/VelmoColor.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

// Resources of a static library are registered by hand (the linker may drop their initialiser).
static void initShellResources() {
    // Q_INIT_RESOURCE is used at global scope because it declares a function that must not be
    // placed inside a namespace.
    Q_INIT_RESOURCE(shell);
}

namespace velmo::ui {

MenuBarExtra::MenuBarExtra(app::ServerController& server, app::AppSettings& settings, Actions actions,
                           QObject* parent)
    : QObject(parent),
      m_server(server),
      m_settings(settings),
      m_actions(std::move(actions)),
      m_menu(std::make_unique<QMenu>()) {
    m_status = m_menu->addAction(QString());
    // Status and summary are read-only text lines; the summary stays hidden until it has text.
    m_status->setEnabled(false);
    m_summary = m_menu->addAction(QString());
    m_summary->setEnabled(false);
    m_summary->setVisible(false);
    m_menu->addSeparator();
    m_toggle = m_menu->addAction(QString());
    m_toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_copy = m_menu->addAction(QStringLiteral("Copy Endpoint URL"));
    m_menu->addSeparator();
    m_open = m_menu->addAction(QStringLiteral("Open Velmo Router"));
    m_quit = m_menu->addAction(QStringLiteral("Quit"));

    connect(m_toggle, &QAction::triggered, this, [this] { m_server.toggle(); });
    connect(m_copy, &QAction::triggered, this, [this] {
        // The endpoint as the screens show it when the item is chosen.
        if (m_actions.copy) m_actions.copy(app::endpointText(m_server.endpointPort()));
    });
    connect(m_open, &QAction::triggered, this, [this] {
        if (m_actions.openMainWindow) m_actions.openMainWindow();
    });
    connect(m_quit, &QAction::triggered, this, [this] {
        if (m_actions.quit) m_actions.quit();
    });
    connect(&m_server, &app::ServerController::stateChanged, this, &MenuBarExtra::updateFromState);
    connect(&m_settings, &app::AppSettings::changed, this, [this](app::AppSettings::Key key) {
        if (key == app::AppSettings::Key::menuBarExtraEnabled) updatePresence();
    });
    // Only configured here; updatePresence starts and stops it.
    m_refresh.setInterval(kRefreshIntervalMs);
    connect(&m_refresh, &QTimer::timeout, this, &MenuBarExtra::refreshSummary);

    // Texts are filled before the tray may appear.
    updateFromState();
    updatePresence();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::updateFromState() {
    const auto& state = m_server.state();
    m_status->setText(statusLine(state));
    m_toggle->setText(serverToggleTitle(state));
}

void MenuBarExtra::updatePresence() {
    const bool present = m_settings.menuBarExtraEnabled();
    // m_present starts false, so a setting that is off at construction does nothing, and repeated
    // changes to the same value are ignored.
    if (present == m_present) return;
    m_present = present;
    if (present) {
        // The summary is read at once and then every 5 s while the extra is present.
        refreshSummary();
        m_refresh.start();
        // Shown even when no tray is there yet: Qt adds the icon once a tray appears. Windowless
        // platforms (tests, screenshots) have none ever.
        const QString platform = QGuiApplication::platformName();
        const bool windowless =
            platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
        // The icon is created once and then only shown or hidden.
        if (!m_tray && !windowless) {
            m_tray = std::make_unique<QSystemTrayIcon>(menuBarImage());
            m_tray->setToolTip(QStringLiteral("Velmo Router"));
            m_tray->setContextMenu(m_menu.get());
            connect(m_tray.get(), &QSystemTrayIcon::activated, this, &MenuBarExtra::iconActivated);
        }
        if (m_tray) m_tray->show();
    } else {
        m_refresh.stop();
        if (m_tray) m_tray->hide();
    }
}

void MenuBarExtra::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    // Context clicks are left to the tray's own context menu; a menu that is already open is not
    // popped again.
    if (reason != QSystemTrayIcon::Trigger || m_menu->isVisible()) return;
    m_menu->popup(QCursor::pos());
}

void MenuBarExtra::refreshSummary() {
    // Today's cost and this minute's count from one visit of the meter, so they describe one moment.
    const auto figures =
        m_server.usageMeter()->moment(core::startOfLocalDay(core::Clock::current().now()), 1);
    // An empty series counts as 0 requests.
    const std::int64_t requests = figures.requestsPerMinute.empty() ? 0 : figures.requestsPerMinute.front();
    m_summaryText = usageSummary(requests, figures.totals.cost);
    m_summary->setText(m_summaryText);
    // An empty summary text hides the line instead of leaving a blank row.
    m_summary->setVisible(!m_summaryText.isEmpty());
}

QIcon MenuBarExtra::menuBarImage() {
    // A function-local static: the icon is built on the first call and shared by every later one.
    static const QIcon image = [] {
        initShellResources();
        const QString path = QStringLiteral(":/shell/MenuBarIcon.png");
        // The resource must exist and also decode, or the symbol fallback is used.
        if (QFile::exists(path) && !QPixmap(path).isNull()) {
            QIcon icon(path);
            // A mask icon lets the platform tint it to match the tray.
            icon.setIsMask(true);
            return icon;
        }
        const QString symbol = QStringLiteral("point.3.connected.trianglepath.dotted");
        if (hasSystemSymbol(symbol)) {
            QIcon icon = systemSymbolIcon(symbol, VelmoColor::accent);
            icon.setIsMask(true);
            return icon;
        }
        // Neither artwork nor symbol is available.
        return QIcon();
    }();
    return image;
}

}  // namespace velmo::ui
