#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace velmo::ui {

// The card surface: a rounded rectangle (radius 16, continuous corners) in the surface colour with
// a 0.5 px inner border in the border colour, casting a shadow of black at 3 % opacity, radius 6,
// 2 px down. The card adds no margin: it takes exactly the widget's rectangle; only the shadow
// reaches outside it.
namespace VelmoCardStyle {
inline constexpr double kRadius = 16;
inline constexpr double kBorderWidth = 0.5;
}  // namespace VelmoCardStyle

// Puts the card surface behind `widget` and returns it: the card is painted before the widget's
// own content, and its parent paints the shadow around it (the widget's own text and controls cast
// none). The widget must not fill its own background (plain QWidget and QFrame containers do not);
// the parent may paint anything: the shadow goes over the parent's painting, under its children.
QWidget* velmoCard(QWidget* widget);

// Paints the card's fill and border into `rect` with `painter` (no shadow), for views that draw
// cards themselves.
void paintVelmoCard(QPainter& painter, const QRectF& rect);

}  // namespace velmo::ui
