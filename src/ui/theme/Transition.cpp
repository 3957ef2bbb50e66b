/*
 * Animates a 0-to-1 value for one widget and repaints the widget at each step. run restarts it
 * with one of the shared timings. The event filter ends it when the widget hides, so progress()
 * reads 1 whenever nothing is animating.
 */
#include "ui/theme/Transition.h"

#include <QEvent>
#include <QWidget>

namespace velmo::ui {

Transition::Transition(QWidget* widget) : QVariantAnimation(widget), m_widget(widget) {
    setStartValue(0.0);
    setEndValue(1.0);
    widget->installEventFilter(this);
    connect(this, &QVariantAnimation::valueChanged, widget, [widget] { widget->update(); });
}

void Transition::run(VelmoMotion::Animation timing) {
    stop();
    // A hidden widget gets one repaint and no timer, so it shows its new look once it is shown.
    if (!m_widget->isVisible()) {
        m_widget->update();
        return;
    }
    setDuration(timing.durationMs);
    setEasingCurve(timing.curve);
    start();
}

void Transition::finish() {
    // Setting the time to the full duration ends the animation at its end value.
    if (isRunning()) setCurrentTime(duration());  // stops at the end value and emits it
}

double Transition::progress() const {
    return isRunning() ? currentValue().toDouble() : 1.0;
}

bool Transition::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget && event->type() == QEvent::Hide) finish();
    return QVariantAnimation::eventFilter(watched, event);
}

}  // namespace velmo::ui
