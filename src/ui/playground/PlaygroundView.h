#pragma once

#include "app/PlaygroundRequest.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedWidget;

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::app {
class PlaygroundSession;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class EmptyState;
class PlaygroundPane;
class PlaygroundPromptEditor;
class WrappedText;

// The Playground screen: one chat-completions request to any catalog model through the running
// gateway, over loopback HTTP like any outside client, with the answer text, the JSON body sent and
// what came back on the wire side by side. While the server is not running it shows an empty state
// instead; the controls and the panes keep their state across that switch.
//
// Requests go to 127.0.0.1 on the port the running server is bound to, carrying the application's
// own token, so they work whatever local keys exist and in either bind mode. Ctrl+Return (or
// Ctrl+Enter) presses Send, or Cancel while a request runs.
class PlaygroundView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Playground";
    static constexpr const char* kSubtitle =
        "Requests go through your local endpoint \u2014 exactly what your tools see.";
    static constexpr const char* kStoppedTitle = "Server is stopped";
    static constexpr const char* kStoppedMessage = "Start the server on the Dashboard to use the Playground.";
    static constexpr const char* kRawStreamPlaceholder = "Raw SSE chunks.";
    static constexpr const char* kRawWholePlaceholder = "Raw response JSON.";
    // While a request runs, the answer panes catch up at most this often, so a fast stream costs
    // the screen a few redraws a second rather than one per event.
    static constexpr int kTextRefreshMilliseconds = 33;

    PlaygroundView(app::ServerController& server, const core::ModelCatalog& catalog,
                   QWidget* parent = nullptr);
    ~PlaygroundView() override;

    // The Send button's action: cancels the running request, or sends when Send is enabled.
    void sendOrCancel();
    // What Send would post now.
    app::PlaygroundRequest currentRequest() const;

    app::PlaygroundSession& session() const { return *m_session; }
    // Whether the controls show (rather than the "stopped" empty state).
    bool showsContent() const;
    // The error line's sentence; empty while the line is hidden.
    QString errorText() const;

    // The controls carry object names: "model", "streamSwitch", "send", "useTemperature", "temperature",
    // "temperatureValue", "maxTokens", "reasoning", "prompt", "errorLine", and the panes
    // "response", "requestJSON" and "raw"; the empty state is "stopped".

private:
    QWidget* buildContent();
    QLayout* buildModelRow(QWidget* content);
    QLayout* buildParameters(QWidget* content);
    QWidget* buildErrorLine(QWidget* content);
    QWidget* buildPanes(QWidget* content);
    void connectControls(QWidget* content);
    void serverStateChanged();
    void sessionChanged();
    void syncTexts();
    void updateSendButton();
    void updateTemperature();
    void applyColors();

    app::ServerController& m_server;
    const core::ModelCatalog& m_catalog;
    app::PlaygroundSession* m_session;
    QTimer m_textRefresh;
    std::uint64_t m_shownRun = 0;
    std::size_t m_shownOutputBytes = 0;
    std::size_t m_shownRawBytes = 0;

    QStackedWidget* m_stack = nullptr;
    EmptyState* m_empty = nullptr;
    QWidget* m_content = nullptr;
    QComboBox* m_model = nullptr;
    QCheckBox* m_stream = nullptr;
    QPushButton* m_send = nullptr;
    QCheckBox* m_useTemperature = nullptr;
    QSlider* m_temperature = nullptr;
    QLabel* m_temperatureValue = nullptr;
    QLineEdit* m_maxTokens = nullptr;
    QComboBox* m_reasoning = nullptr;
    PlaygroundPromptEditor* m_prompt = nullptr;
    QWidget* m_errorLine = nullptr;
    WrappedText* m_errorText = nullptr;
    QSplitter* m_split = nullptr;
    PlaygroundPane* m_response = nullptr;
    PlaygroundPane* m_requestJSON = nullptr;
    PlaygroundPane* m_raw = nullptr;
};

}  // namespace velmo::ui
