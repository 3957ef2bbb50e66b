/*
 * Builds the Server pane and writes each control's change straight to the server controller or the
 * app settings. refresh pulls the stored values back whenever any settings key changes. The port
 * field commits only when editing finishes, and refresh leaves it alone while it has focus. The
 * login switch is never set by refresh: it starts from the login item and otherwise changes only
 * by the user or by loginItemToggled after a failure.
 */
#include "ui/settings/ServerSettings.h"

#include "app/AppSettings.h"
#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/TokenLabel.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

namespace velmo::ui {

ServerSettings::ServerSettings(app::ServerController& server, app::AppSettings& settings,
                               app::LoginItem loginItem, QWidget* parent)
    : SettingsPane(parent), m_server(server), m_settings(settings), m_loginItem(std::move(loginItem)) {
    m_port = new QLineEdit(this);
    m_port->setObjectName(QStringLiteral("portField"));
    m_port->setFixedWidth(200);
    m_port->setAccessibleName(QStringLiteral("Default port"));
    addRow(QStringLiteral("Default port:"), m_port);
    connect(m_port, &QLineEdit::editingFinished, this, &ServerSettings::commitPort);

    m_bind = new QComboBox(this);
    m_bind->setObjectName(QStringLiteral("bindPicker"));
    m_bind->addItems({QStringLiteral("Localhost only"), QStringLiteral("LAN (requires a local API key)")});
    m_bind->setFixedWidth(340);
    addRow(QStringLiteral("Bind:"), m_bind);
    // Index 1 is the LAN item, the second one added. activated fires only on a user choice, so
    // refresh's setCurrentIndex never calls setBindLAN.
    connect(m_bind, &QComboBox::activated, this, [this](int index) { m_server.setBindLAN(index == 1); });

    m_autoStart = addSwitch(QStringLiteral("Start the server when the app launches"));
    m_autoStart->setObjectName(QStringLiteral("autoStartSwitch"));
    connect(m_autoStart, &SwitchToggle::toggled, this,
            [this](bool on) { m_settings.setAutoStartServer(on); });
    m_keepServing = addSwitch(QStringLiteral("Keep serving when the window is closed"));
    m_keepServing->setObjectName(QStringLiteral("keepServingSwitch"));
    connect(m_keepServing, &SwitchToggle::toggled, this,
            [this](bool on) { m_settings.setKeepServingWhenClosed(on); });
    m_launchAtLogin = addSwitch(QStringLiteral("Launch Velmo Router at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    m_launchAtLogin->setChecked(m_loginItem.isEnabled());
    connect(m_launchAtLogin, &SwitchToggle::toggled, this, &ServerSettings::loginItemToggled);
    m_loginError = addCaption(QString(), VelmoColor::danger);
    m_loginError->setObjectName(QStringLiteral("loginItemError"));
    m_loginError->hide();
    m_menuBarExtra = addSwitch(QStringLiteral("Show the menu bar extra"));
    m_menuBarExtra->setObjectName(QStringLiteral("menuBarExtraSwitch"));
    connect(m_menuBarExtra, &SwitchToggle::toggled, this,
            [this](bool on) { m_settings.setMenuBarExtraEnabled(on); });

    addCaption(QStringLiteral("Request body limit: 32 MB \u00B7 streaming timeout: 15 min"));

    refresh();
    // Other places write these keys too (the tray, the menus): the pane follows.
    connect(&m_settings, &app::AppSettings::changed, this, &ServerSettings::refresh);
}

void ServerSettings::refresh() {
    // Skipped while the field has focus, so a refresh does not replace text being typed.
    // commitPort rewrites the field when editing ends.
    if (!m_port->hasFocus()) m_port->setText(app::formatInteger(m_server.port()));
    // Blocking keeps these programmatic updates from firing toggled and writing the same values
    // back to settings.
    const QSignalBlocker b1(m_bind), b2(m_autoStart), b3(m_keepServing), b4(m_menuBarExtra);
    m_bind->setCurrentIndex(m_server.bindLAN() ? 1 : 0);
    m_autoStart->setChecked(m_settings.autoStartServer());
    m_keepServing->setChecked(m_settings.keepServingWhenClosed());
    m_menuBarExtra->setChecked(m_settings.menuBarExtraEnabled());
}

void ServerSettings::commitPort() {
    bool ok = false;
    // Example: " 8080 " trims to 8080 and is written when it differs from the current port. "abc"
    // or an empty field fails to parse and nothing is written. No range check is made here.
    const qlonglong port = m_port->text().trimmed().toLongLong(&ok);
    if (ok && port != m_server.port()) m_server.setPort(port);
    // Always rewrites the field from the controller, so rejected text is replaced by whatever port
    // the controller now reports.
    m_port->setText(app::formatInteger(m_server.port()));
}

void ServerSettings::loginItemToggled(bool on) {
    // A result that tests false means success. Otherwise it holds the message shown below.
    const auto error = on ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    if (!error) {
        m_loginError->hide();
        return;
    }
    // Show the real state; setting it is not a request of the user, so it runs no handler.
    {
        const QSignalBlocker blocker(m_launchAtLogin);
        // The switch is set from isEnabled() as asked after the failure, rather than simply
        // flipped back.
        m_launchAtLogin->setChecked(m_loginItem.isEnabled());
    }
    m_loginError->setText(QString::fromStdString(*error));
    m_loginError->show();
}

}  // namespace velmo::ui
