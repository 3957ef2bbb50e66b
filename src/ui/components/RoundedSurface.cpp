/*
 * Paints its whole rect as a continuous-cornered rounded rectangle of radius 10 in its colour
 * token, resolved anew at each paint.
 */
#include "ui/components/RoundedSurface.h"

#include "ui/theme/ContinuousShape.h"

#include <QPainter>

namespace velmo::ui {

RoundedSurface::RoundedSurface(DynamicColor fill, QWidget* parent) : QWidget(parent), m_fill(fill) {}

void RoundedSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(QRectF(rect()), 10), m_fill.resolve());
}

}  // namespace velmo::ui
