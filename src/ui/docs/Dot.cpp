/*
 * Paints an antialiased, outline-free circle at a fixed size, resolving the colour token on every
 * paint so the circle follows appearance changes.
 */
#include "ui/docs/Dot.h"

#include <QPainter>

namespace velmo::ui {

Dot::Dot(int diameter, int top, DynamicColor color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_top(top), m_color(color) {
    // The widget is as tall as the offset plus the circle, so a top-aligned layout slot places the
    // circle exactly `top` pixels down.
    setFixedSize(diameter, top + diameter);
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Resolving here rather than in the constructor picks up the colour of the current appearance
    // each time the widget repaints.
    p.setBrush(m_color.resolve());
    p.drawEllipse(QRectF(0, m_top, m_diameter, m_diameter));
}

}  // namespace velmo::ui
