#pragma once

#include "ui/dashboard/DashboardText.h"

#include <QWidget>

class QComboBox;
class QLayout;
class QLineEdit;
class QVBoxLayout;

namespace velmo::app {
class AppSettings;
class LocalKeysStore;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class CopyButton;
class CopyField;
class SegmentedControl;
class SymbolView;
class TokenLabel;

// The Dashboard's control of the local gateway on the card surface: the state with its dot, the
// start/stop button, the port and bind settings, the local-network warning, the start-up failure and,
// while running, the endpoint with a client snippet. Every change goes through the controller; the
// card keeps only its snippet choice and follows the controller's state and the stored settings.
class ServerCard final : public QWidget {
    Q_OBJECT
public:
    // All three must outlive the card; `settings` tells it when the port or bind setting changes.
    ServerCard(app::ServerController& server, app::LocalKeysStore& localKeys, app::AppSettings& settings,
               QWidget* parent = nullptr);

    QString titleText() const;
    QString detailText() const;
    QString buttonText() const;
    bool showsLANWarning() const;
    // The failure message on show, empty when none is.
    QString failureText() const;
    bool showsEndpoint() const;
    QString endpointText() const;
    QString snippetText() const;
    // The controls carry object names: "startStop", "dashboardPortField", "bind" and "snippet".

private:
    class StatusDot;
    class StartStopButton;
    class Reveal;

    QLayout* buildStatusRow();
    QLayout* buildSettingsRow();
    // The local-network warning and the start-up failure, each hidden until needed.
    void buildNotices(QVBoxLayout& column);
    QWidget* buildEndpoint();
    void connectControls(app::AppSettings& settings);
    void refresh();
    void commitPort();

    app::ServerController& m_server;
    app::LocalKeysStore& m_localKeys;
    DashboardText::Snippet m_snippet = DashboardText::Snippet::curl;

    StatusDot* m_dot;
    TokenLabel* m_title;
    TokenLabel* m_detail;
    StartStopButton* m_button;
    QLineEdit* m_port;
    QComboBox* m_bind;
    QWidget* m_warning;
    QWidget* m_failure;
    TokenLabel* m_failureText;
    QWidget* m_endpoint;
    Reveal* m_endpointReveal;  // holds m_endpoint; grows and shrinks as the server starts and stops
    CopyField* m_endpointField;
    SegmentedControl* m_snippetPicker;
    TokenLabel* m_code;
    QWidget* m_codeScroll;  // m_code's, which scrolls sideways
    CopyButton* m_codeCopy;
};

}  // namespace velmo::ui
