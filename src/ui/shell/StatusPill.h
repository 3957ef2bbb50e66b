#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace velmo::app {
class ServerController;
}

namespace velmo::ui {

// The server's state in a capsule: a coloured dot, the state text ("Running on :8787", "Error",
// "Stopped", "Starting…") and a text button ("Stop" while running or starting, "Start" otherwise)
// that toggles the server. The capsule is accent-tinted while running. State changes cross-fade.
// Narrower than its texts (a large text size in the sidebar), it shortens its words before it
// would cut the port: "Running :8787", then ":8787". One Tab stop; Space or Return presses the
// button. Assistive technology reads a group "Server status" holding the whole state text and the
// button.
class StatusPill final : public QWidget {
    Q_OBJECT
public:
    // `server` must outlive the pill.
    explicit StatusPill(app::ServerController& server, QWidget* parent = nullptr);

    QString stateText() const;
    // The state text as painted: the longest of its forms that fits the pill's width.
    QString shownText() const;
    QString buttonTitle() const;
    // Where the button and the state text are, in the pill's coordinates.
    QRect buttonRect() const;
    QRect textRect() const;
    // What the button does: starts or stops the server.
    void toggleServer();

    // As wide as the whole texts; at the least as wide as the shortest form.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The forms of the state text, longest first.
    QStringList stateForms() const;
    QSize sizeFor(const QString& text) const;
    void stateChanged();

    app::ServerController& m_server;
    QVariantAnimation m_fade;  // 0..1, from the previous look to the current one
    double m_progress = 1;
    bool m_wasRunning = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;  // focus came by Tab: the ring shows
};

}  // namespace velmo::ui
