#pragma once

#include <QPainterPath>
#include <QRectF>

namespace velmo::ui {

// A rounded rectangle with continuous corners: the curvature grows smoothly from the straight edge
// into the corner instead of jumping to a circular arc, so a corner reaches about 1.53 × `radius`
// along each edge. The radius shrinks when the rectangle is too small for it.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// A capsule: fully rounded ends along the shorter side.
QPainterPath capsule(const QRectF& rect);

}  // namespace velmo::ui
