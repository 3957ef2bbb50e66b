#include "ui/theme/ContinuousShape.h"

#include <algorithm>
#include <array>

namespace velmo::ui {

namespace {

// One corner of the continuous curve, for a corner at the origin with the edges running along +x
// (the edge the path comes from) and +y (the edge it goes to), in units of the radius. Each row is
// one cubic segment: control 1, control 2, end.
constexpr double kStart = 1.52866483;
struct Segment {
    double c1x, c1y, c2x, c2y, ex, ey;
};
constexpr std::array<Segment, 3> kCorner{{
    {1.08849323, 0.0, 0.86840689, 0.0, 0.63149399, 0.07491100},
    {0.37282392, 0.16905899, 0.16905899, 0.37282392, 0.07491100, 0.63149399},
    {0.0, 0.86840689, 0.0, 1.08849323, 0.0, kStart},
}};

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const double limit = std::min(rect.width(), rect.height()) / 2.0 / kStart;
    const double r = std::clamp(radius, 0.0, limit);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Corners clockwise from the top right; (ux, uy) points along the incoming edge away from the
    // corner, (vx, vy) along the outgoing edge away from it.
    struct Corner {
        QPointF at;
        QPointF u;
        QPointF v;
    };
    const std::array<Corner, 4> corners{{
        {rect.topRight(), {-1, 0}, {0, 1}},
        {rect.bottomRight(), {0, -1}, {-1, 0}},
        {rect.bottomLeft(), {1, 0}, {0, -1}},
        {rect.topLeft(), {0, 1}, {1, 0}},
    }};
    auto map = [r](const Corner& c, double a, double b) { return c.at + c.u * (a * r) + c.v * (b * r); };
    path.moveTo(map(corners[0], kStart, 0));
    for (const Corner& c : corners) {
        path.lineTo(map(c, kStart, 0));
        for (const Segment& s : kCorner)
            path.cubicTo(map(c, s.c1x, s.c1y), map(c, s.c2x, s.c2y), map(c, s.ex, s.ey));
    }
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const double r = std::min(rect.width(), rect.height()) / 2.0;
    path.addRoundedRect(rect, r, r);
    return path;
}

}  // namespace velmo::ui
