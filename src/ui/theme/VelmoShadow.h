#pragma once

#include <QColor>
#include <QPainterPath>

class QPainter;

namespace velmo::ui {

namespace VelmoShadow {

// Colour, blur radius and offset (logical pixels) of a soft drop shadow.
struct ShadowStyle {
    QColor color;
    double radius = 0;
    double x = 0;
    double y = 0;
};

// Black at 6 % opacity, radius 12, 2 down: floating panels (the command palette).
ShadowStyle soft();

// Paints the shadow that `shape` casts (not the shape itself) with `painter`'s current transform.
// The blur reaches about `style.radius` beyond the shape, so the area painted is that much larger.
void paint(QPainter& painter, const QPainterPath& shape, const ShadowStyle& style);

}  // namespace VelmoShadow

}  // namespace velmo::ui
