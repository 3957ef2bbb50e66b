#pragma once

#include "ui/components/Clipboard.h"

#include <QAbstractButton>

#include <chrono>
#include <functional>

namespace velmo::ui {

class Transition;

// A plain icon button (tooltip "Copy") that copies `value` to the clipboard. After each press it
// shows a checkmark in the success colour in place of its "doc.on.doc" symbol for 1.2 s; every press
// schedules its own reset, so two presses 1 s apart show the copy symbol again 1.2 s after the first.
// The two symbols cross-fade into each other in the state-change timing; `copied` turns at once.
class CopyButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFeedback{1200};

    explicit CopyButton(const QString& value, QWidget* parent = nullptr);
    // A `secret` value (a token, a key) is copied with the hint that keeps it out of clipboard
    // managers' histories.
    CopyButton(const QString& value, ClipboardContent content, QWidget* parent = nullptr);

    QString value() const { return m_value; }
    void setValue(const QString& value) { m_value = value; }
    ClipboardContent content() const { return m_content; }

    // True from a press until its feedback time has passed.
    bool copied() const { return m_copied; }

    QSize sizeHint() const override;

    // Runs `job` after `delay` unless `context` is gone by then (default: a single-shot QTimer).
    // Tests replace it to run the feedback resets at moments of their choosing.
    using Scheduler =
        std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> job)>;
    static void setScheduler(Scheduler scheduler);

signals:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();
    void setCopied(bool copied);

    QString m_value;
    ClipboardContent m_content;
    bool m_copied = false;
    Transition* m_swap;  // from the other symbol to the one `copied` names
};

}  // namespace velmo::ui
