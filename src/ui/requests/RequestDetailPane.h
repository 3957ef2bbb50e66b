#pragma once

#include "core/RequestLogStore.h"

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace velmo::app {
class AppSettings;
}

namespace velmo::ui {

class CopyButton;
class SwitchToggle;
class WrappedText;

// The inspector of one request-log entry: its model id, the timing bar with its labels, the error
// when there is one, the switch that reveals bodies, and the request and response bodies. Bodies
// are shown only while the session setting logBodiesRevealed is on; their display text is made
// then, for this entry only. The switch writes that setting, and the pane follows every change of
// it (from the Settings window too).
class RequestDetailPane final : public QScrollArea {
    Q_OBJECT
public:
    // The narrowest the pane gets at any text size, unless its content needs more (see
    // minimumSizeHint()): its texts wrap, anywhere in a run longer than a line, so neither a larger
    // text size nor a long model id or message takes the room of the list beside it.
    static constexpr int kMinimumWidth = 320;

    // `settings` must outlive the pane.
    RequestDetailPane(core::RequestLogStore::EntryPointer entry, app::AppSettings& settings,
                      QWidget* parent = nullptr);

    const core::RequestLogStore::EntryPointer& entry() const { return m_entry; }

    // kMinimumWidth, or what the page's content cannot do without (a row of numbers that must not
    // be cut), with room for the scroll bar.
    QSize minimumSizeHint() const override;

    // The share (0...1) of the timing bar that the wait for the first upstream byte takes.
    double timingShare() const;
    // The text shown in the request (0) or response (1) box.
    QString bodyText(int section) const;

private:
    class TimingBar;
    struct BodySection {
        QWidget* header = nullptr;
        QLabel* redacted = nullptr;
        WrappedText* text = nullptr;
        CopyButton* copy = nullptr;  // none while the text is hidden or empty
    };

    void showBodies();

    core::RequestLogStore::EntryPointer m_entry;
    app::AppSettings& m_settings;
    WrappedText* m_model;
    TimingBar* m_bar;
    QLabel* m_timingLeft;
    QLabel* m_timingRight;
    WrappedText* m_error = nullptr;
    SwitchToggle* m_reveal;
    BodySection m_bodies[2];
};

}  // namespace velmo::ui
