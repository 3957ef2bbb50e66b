#pragma once

#include "app/LoginItem.h"
#include "ui/settings/SettingsPane.h"

class QComboBox;
class QLineEdit;

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class SwitchToggle;
class TokenLabel;

// The Server pane: the port and bind mode of the next start, the three stored switches of the
// application's behaviour and the login item. Every control writes its setting at once; a running
// server keeps its port and address until it is started again.
class ServerSettings final : public SettingsPane {
    Q_OBJECT
public:
    ServerSettings(app::ServerController& server, app::AppSettings& settings,
                   app::LoginItem loginItem = app::LoginItem(), QWidget* parent = nullptr);

private:
    // Writes the typed port when it is an integer; otherwise shows the stored one again.
    void commitPort();
    // Registers or unregisters the login item for the switch's new value. On failure the switch
    // is set back to the real state without coming here again, and the reason is shown.
    void loginItemToggled(bool on);
    // Shows the stored values.
    void refresh();

    app::ServerController& m_server;
    app::AppSettings& m_settings;
    app::LoginItem m_loginItem;
    QLineEdit* m_port;
    QComboBox* m_bind;
    SwitchToggle* m_autoStart;
    SwitchToggle* m_keepServing;
    SwitchToggle* m_launchAtLogin;
    SwitchToggle* m_menuBarExtra;
    // Why the last change of the login item failed; hidden when it did not.
    TokenLabel* m_loginError;
};

}  // namespace velmo::ui
