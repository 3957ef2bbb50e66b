#pragma once

#include "ui/theme/VelmoMotion.h"

#include <QVariantAnimation>

class QWidget;

namespace velmo::ui {

// The progress of one widget's change from its previous look to its current one: 0 to 1 along one
// of the shared timings, repainting the widget at each step. What the widget reports (its texts,
// values and accessible names) takes the new value at once; only its painting follows the progress.
//
// It runs only while the widget is shown: started on a hidden widget it is over at once, and a
// widget that hides ends it, so no animation timer runs for what nobody sees. Ended or never
// started, the progress is 1. Tests drive it with QAbstractAnimation::setCurrentTime or finish().
class Transition final : public QVariantAnimation {
    Q_OBJECT
public:
    // A child of `widget`, so it goes with it.
    explicit Transition(QWidget* widget);

    // Starts again from 0 with `timing` (over at once while the widget is hidden).
    void run(VelmoMotion::Animation timing);
    // Jumps to the end: progress 1, and one last repaint.
    void finish();

    bool isRunning() const { return state() == QAbstractAnimation::Running; }
    // 0...1 along the timing's curve while running; 1 otherwise.
    double progress() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
};

}  // namespace velmo::ui
