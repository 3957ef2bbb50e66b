#include "ui/components/SwitchToggle.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"

#include <QPainter>

namespace velmo::ui {

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()).adjusted(kFocusHalo, kFocusHalo, -kFocusHalo, -kFocusHalo), isChecked(),
          isEnabled(), hasFocus());
}

void SwitchToggle::paint(QPainter& p, const QRectF& box, bool on, bool enabled, bool focused) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = box.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = (on ? VelmoColor::accent : VelmoColor::controlTrack).resolve();
    if (!enabled) fill.setAlphaF(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(capsule(track));

    const double knob = track.height() - 3;
    const double x = on ? track.right() - 1.5 - knob : track.left() + 1.5;
    p.setBrush(QColor(Qt::white));
    p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));

    if (focused) {
        // Two pixels wide, one pixel clear of the track: drawn on the track's edge, an accent ring
        // vanished into the accent of a switch that is on.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(VelmoColor::accent.withOpacity(0.55), 2));
        p.drawPath(capsule(box.adjusted(-2, -2, 2, 2)));
    }
    p.restore();
}

}  // namespace velmo::ui
