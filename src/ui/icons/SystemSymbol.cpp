/*
 * Draws the named symbols with QPainter paths instead of image files. drawings maps each name to a
 * lambda that draws on a 24-unit grid through a Canvas, which carries the painter, colour and
 * stroke width. paintSystemSymbol looks a name up, maps the grid onto the largest centred square
 * of the target box, picks a stroke width from the weight and the device scale, then runs the
 * lambda. SymbolIconEngine wraps the same call so a QIcon repaints at any requested size, and
 * hasSystemSymbol and systemSymbolNames read the same table.
 */
#include "ui/icons/SystemSymbol.h"

#include "ui/theme/DeviceScale.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace velmo::ui {

namespace {

// Drawing context of one symbol: a 24 × 24 unit grid, a stroke pen of the symbol's weight and its
// colour.
class Canvas {
public:
    // Holds a reference to the painter, so a Canvas must not outlive the paint call that made it;
    // paintSystemSymbol builds one for a single drawing.
    Canvas(QPainter& painter, const QColor& color, double strokeUnits)
        : m_painter(painter), m_color(color), m_stroke(strokeUnits) {}

    // Round caps and joins give open line ends and corners the soft look shared by all symbols.
    void stroke(const QPainterPath& path) const {
        QPen pen(m_color, m_stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        m_painter.strokePath(path, pen);
    }
    // Qt measures dash lengths in multiples of the pen width, so the same pattern scales with the
    // weight.
    void stroke(const QPainterPath& path, const QVector<qreal>& dashes) const {
        QPen pen(m_color, m_stroke, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setDashPattern(dashes);
        m_painter.strokePath(path, pen);
    }
    // Fills use the same colour as strokes, with no outline.
    void fill(const QPainterPath& path) const { m_painter.fillPath(path, m_color); }
    // A filled shape with the stroke's rounded outline around it (softens the corners).
    void solid(const QPainterPath& path) const {
        // The fill comes first so the stroke lies over its edge and widens the shape by half a
        // stroke on each side.
        fill(path);
        stroke(path);
    }
    // Lets drawings size dots relative to the weight, so dots thicken together with the lines.
    double strokeWidth() const { return m_stroke; }

private:
    // Painter state such as the grid transform is set by the caller; Canvas only draws.
    QPainter& m_painter;
    QColor m_color;
    double m_stroke;
};

using Drawing = std::function<void(const Canvas&)>;

// All helpers return paths in grid units; the painter's transform maps them to the box.
QPainterPath line(double x1, double y1, double x2, double y2) {
    QPainterPath p;
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
    return p;
}

// The first point starts the path and each later one adds a straight segment; an empty list gives
// an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false) {
    QPainterPath p;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    // Closing adds the segment back to the first point, so closed shapes get a proper join at that
    // corner rather than two round caps.
    if (closed) p.closeSubpath();
    return p;
}

// Coordinates and radius are grid units, so a radius of 9.5 leaves half a unit of margin inside
// the 24-unit square for the stroke.
QPainterPath circle(double cx, double cy, double r) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

// The corner radius is in grid units, not a percentage of the size.
QPainterPath roundedRect(double x, double y, double w, double h, double r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

// An arc of the circle (cx, cy, r) from `startDeg` sweeping `sweepDeg` (counter-clockwise, 0° at
// three o'clock, as QPainterPath::arcTo).
QPainterPath arc(double cx, double cy, double r, double startDeg, double sweepDeg) {
    QPainterPath p;
    const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
    // Moving to the arc's start first keeps arcTo from drawing a line from the path's initial
    // point at the origin to the start of the arc.
    p.arcMoveTo(box, startDeg);
    p.arcTo(box, startDeg, sweepDeg);
    return p;
}

// Ten vertices alternate between the outer and inner radius, 36° apart, starting straight up: i =
// 0 is (cx, cy − outer) and i = 1 lies on the inner radius 36° clockwise.
QPainterPath star(double cx, double cy, double outer, double inner) {
    QPainterPath p;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? outer : inner;
        // −π/2 points up because y grows downward on the grid.
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const QPointF pt(cx + r * std::cos(a), cy + r * std::sin(a));
        if (i == 0)
            p.moveTo(pt);
        else
            p.lineTo(pt);
    }
    p.closeSubpath();
    return p;
}

// A gear outline of `teeth` flat-topped teeth around (cx, cy).
QPainterPath gear(double cx, double cy, double outer, double root, int teeth) {
    // Each tooth runs root, outer, outer, root, so the outline alternates flat root segments and
    // flat-topped teeth around the centre.
    QPainterPath p;
    // Example with 8 teeth: each tooth owns 45°, and the top spans 2 × 45/4.6 ≈ 19.6°.
    const double step = 2 * std::numbers::pi / teeth;
    const double half = step / 4.6;  // half the angular width of a tooth's top
    auto at = [&](double r, double a) { return QPointF(cx + r * std::cos(a), cy + r * std::sin(a)); };
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step - std::numbers::pi / 2;
        // The root point lies 0.4 × half ≈ 3.9° inside the halfway mark between teeth (at ±18.6°
        // for 8 teeth), leaving about 7.8° of flat root between neighbours and slanting the
        // flanks.
        const QPointF rootStart = at(root, a - step / 2 + half * 0.4);
        if (i == 0)
            p.moveTo(rootStart);
        else
            p.lineTo(rootStart);
        p.lineTo(at(outer, a - half));
        p.lineTo(at(outer, a + half));
        p.lineTo(at(root, a + step / 2 - half * 0.4));
    }
    p.closeSubpath();
    return p;
}

// Radii scale together, so a smaller gear keeps the same proportions of teeth and hub.
void drawGear(const Canvas& c, double cx, double cy, double scale) {
    c.stroke(gear(cx, cy, 9.6 * scale, 7.4 * scale, 8));
    c.stroke(circle(cx, cy, 3.0 * scale));
}

// The transparent std::less<> lets find take a QStringView without building a QString; map order
// keeps the names sorted.
const std::map<QString, Drawing, std::less<>>& drawings() {
    // A function-local static is built once, on the first lookup, and shared by every later call.
    static const std::map<QString, Drawing, std::less<>> table{
        {QStringLiteral("antenna.radiowaves.left.and.right"),
         [](const Canvas& c) {
             // The 2-unit dot is filled and then two pairs of arcs, each 80° or 76° wide, are
             // stroked on each side of it.
             c.fill(circle(12, 12, 2.0));
             c.stroke(arc(12, 12, 5, -40, 80));
             c.stroke(arc(12, 12, 5, 140, 80));
             c.stroke(arc(12, 12, 9, -38, 76));
             c.stroke(arc(12, 12, 9, 142, 76));
         }},
        {QStringLiteral("bolt.slash"),
         [](const Canvas& c) {
             // The closed bolt path and the diagonal slash are stroked separately, so the slash
             // crosses over the bolt.
             c.stroke(polyline(
                 {{13.5, 2.5}, {5.5, 13.5}, {11.5, 13.5}, {10.5, 21.5}, {18.5, 10.5}, {12.5, 10.5}}, true));
             c.stroke(line(3.5, 3.5, 20.5, 20.5));
         }},
        {QStringLiteral("book"),
         [](const Canvas& c) {
             // Two mirrored curved pages meet at the centre line x = 12, stroked as separate paths
             // with the spine drawn last.
             QPainterPath left;
             left.moveTo(12, 6.5);
             left.cubicTo(10, 4.8, 6.5, 4.3, 3, 4.8);
             left.lineTo(3, 18.3);
             left.cubicTo(6.5, 17.8, 10, 18.3, 12, 20);
             c.stroke(left);
             QPainterPath right;
             right.moveTo(12, 6.5);
             right.cubicTo(14, 4.8, 17.5, 4.3, 21, 4.8);
             right.lineTo(21, 18.3);
             right.cubicTo(17.5, 17.8, 14, 18.3, 12, 20);
             c.stroke(right);
             c.stroke(line(12, 6.5, 12, 20));
         }},
        {QStringLiteral("checkmark"),
         [](const Canvas& c) {
             c.stroke(polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}));
         }},
        {QStringLiteral("doc.on.doc"),
         [](const Canvas& c) {
             // The back page shows only where the front one does not cover it.
             QPainterPath back;
             // The back page starts at y = 6.5, just above the front page's top edge at 7, and
             // ends at x = 16.5, just right of its edge at 15.5.
             back.moveTo(8.5, 6.5);
             back.lineTo(8.5, 5);
             back.arcTo(QRectF(8.5, 2.5, 5, 5), 180, -90);
             back.lineTo(17.5, 2.5);
             back.arcTo(QRectF(15.5, 2.5, 5, 5), 90, -90);
             back.lineTo(20.5, 14);
             back.arcTo(QRectF(15.5, 11.5, 5, 5), 0, -90);
             back.lineTo(16.5, 16.5);
             c.stroke(back);
             c.stroke(roundedRect(3.5, 7, 12, 14.5, 2.5));
         }},
        {QStringLiteral("doc.text"),
         [](const Canvas& c) {
             c.stroke(polyline({{14, 2.5},
                                {6.5, 2.5},
                                {4.5, 4.5},
                                {4.5, 19.5},
                                {6.5, 21.5},
                                {17.5, 21.5},
                                {19.5, 19.5},
                                {19.5, 8},
                                {14, 2.5}},
                               true));
             c.stroke(polyline({{14, 2.5}, {14, 8}, {19.5, 8}}));
             c.stroke(line(8, 12, 16, 12));
             c.stroke(line(8, 15, 16, 15));
             c.stroke(line(8, 18, 13, 18));
         }},
        {QStringLiteral("dollarsign.circle"),
         [](const Canvas& c) {
             c.stroke(circle(12, 12, 9.5));
             QPainterPath s;
             s.moveTo(15.2, 9);
             s.cubicTo(14.6, 7.9, 13.4, 7.4, 12, 7.4);
             s.cubicTo(10.2, 7.4, 8.9, 8.3, 8.9, 9.7);
             s.cubicTo(8.9, 12.6, 15.2, 11.4, 15.2, 14.4);
             s.cubicTo(15.2, 15.8, 13.8, 16.7, 12, 16.7);
             s.cubicTo(10.5, 16.7, 9.3, 16.1, 8.7, 15);
             c.stroke(s);
             c.stroke(line(12, 5.6, 12, 7.4));
             c.stroke(line(12, 16.7, 12, 18.4));
         }},
        {QStringLiteral("exclamationmark.triangle"),
         [](const Canvas& c) {
             c.stroke(polyline({{12, 3}, {21.8, 20}, {2.2, 20}}, true));
             c.stroke(line(12, 9, 12, 14));
             // The dot's radius follows the stroke width, so it stays proportionate at every
             // weight.
             c.fill(circle(12, 16.9, c.strokeWidth() * 0.75));
         }},
        {QStringLiteral("gauge.with.dots.needle.50percent"),
         [](const Canvas& c) {
             c.stroke(circle(12, 12, 9.5));
             for (int i = 0; i < 5; ++i) {
                 // For i = 0 to 4 the angle runs π, 1.25π, 1.5π, 1.75π, 2π: nine o'clock, over the
                 // top, to three o'clock, since y grows downward.
                 const double a = std::numbers::pi * (1.0 + i / 4.0);  // from nine o'clock over the top
                 c.fill(circle(12 + 6.2 * std::cos(a), 13 + 6.2 * std::sin(a), c.strokeWidth() * 0.55));
             }
             // The needle points straight up from the hub at (12, 13), the middle of the dot arc.
             c.stroke(line(12, 13, 12, 7.5));
             c.fill(circle(12, 13, 1.9));
         }},
        {QStringLiteral("gearshape"), [](const Canvas& c) { drawGear(c, 12, 12, 1.0); }},
        {QStringLiteral("gearshape.2"),
         [](const Canvas& c) {
             drawGear(c, 9, 9, 0.64);
             drawGear(c, 17.6, 17.4, 0.44);
         }},
        {QStringLiteral("info.circle"),
         [](const Canvas& c) {
             c.stroke(circle(12, 12, 9.5));
             c.stroke(line(12, 11, 12, 16.5));
             c.fill(circle(12, 7.6, c.strokeWidth() * 0.75));
         }},
        {QStringLiteral("key"),
         [](const Canvas& c) {
             c.stroke(circle(7.5, 12, 4.5));
             c.stroke(line(12, 12, 21, 12));
             c.stroke(line(17.5, 12, 17.5, 15.5));
             c.stroke(line(20.5, 12, 20.5, 14.5));
         }},
        {QStringLiteral("keyboard"),
         [](const Canvas& c) {
             c.stroke(roundedRect(2, 5.5, 20, 13, 2.5));
             const double s = c.strokeWidth() * 0.6;
             for (double y : {9.5, 12.5})
                 for (double x : {6.0, 9.5, 13.0, 16.5}) c.fill(circle(x + 0.75, y, s));
             c.stroke(line(8, 15.5, 16, 15.5));
         }},
        {QStringLiteral("list.bullet.rectangle"),
         [](const Canvas& c) {
             c.stroke(roundedRect(2.5, 4, 19, 16, 3));
             for (double y : {8.5, 12.0, 15.5}) {
                 // Each row is a dot at x = 6.8 followed by a line from x = 10 to 17.5 at the same
                 // height.
                 c.fill(circle(6.8, y, c.strokeWidth() * 0.65));
                 c.stroke(line(10, y, 17.5, y));
             }
         }},
        {QStringLiteral("magnifyingglass"),
         [](const Canvas& c) {
             c.stroke(circle(10.5, 10.5, 6.5));
             c.stroke(line(15.2, 15.2, 20.5, 20.5));
         }},
        {QStringLiteral("paintpalette"),
         [](const Canvas& c) {
             QPainterPath body;
             body.moveTo(12, 3);
             body.cubicTo(6.5, 3, 2.5, 7, 2.5, 12);
             body.cubicTo(2.5, 17, 6.5, 21, 11.5, 21);
             body.cubicTo(13.5, 21, 14, 19.8, 13.3, 18.4);
             body.cubicTo(12.5, 16.8, 13.4, 15.3, 15.2, 15.3);
             body.lineTo(17.5, 15.3);
             body.cubicTo(19.7, 15.3, 21.5, 13.7, 21.5, 11.4);
             body.cubicTo(21.5, 6.7, 17.3, 3, 12, 3);
             c.stroke(body);
             const double r = c.strokeWidth() * 0.85;
             c.fill(circle(7.2, 12.3, r));
             c.fill(circle(8.8, 7.8, r));
             c.fill(circle(13.2, 6.6, r));
             c.fill(circle(17.0, 9.3, r));
         }},
        {QStringLiteral("paperplane"),
         [](const Canvas& c) {
             // The closed outline and the fold line from the tip both start at (21, 3), the
             // plane's nose.
             c.stroke(polyline({{21, 3}, {2.8, 10.6}, {10.3, 13.7}, {13.4, 21.2}}, true));
             c.stroke(line(21, 3, 10.3, 13.7));
         }},
        {QStringLiteral("pause.fill"),
         [](const Canvas& c) {
             // solid keeps the bars' corners soft even at heavy weights.
             c.solid(roundedRect(6, 4.5, 3.6, 15, 1));
             c.solid(roundedRect(14.4, 4.5, 3.6, 15, 1));
         }},
        {QStringLiteral("play.fill"),
         [](const Canvas& c) {
             c.solid(polyline({{7.5, 4.5}, {19, 12}, {7.5, 19.5}}, true));
         }},
        {QStringLiteral("plus"),
         [](const Canvas& c) {
             c.stroke(line(12, 4.5, 12, 19.5));
             c.stroke(line(4.5, 12, 19.5, 12));
         }},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         [](const Canvas& c) {
             // A near-zero dash with round caps draws a dot one pen width across, repeated every
             // 2.2 pen widths along each edge.
             const QVector<qreal> dots{0.01, 2.2};
             // The edges stop short of the 2.3-unit node circles, so the dots never run into them.
             c.stroke(line(10.8, 6.5, 5.7, 15.5), dots);
             c.stroke(line(13.2, 6.5, 18.3, 15.5), dots);
             c.stroke(line(7.3, 18, 16.7, 18), dots);
             c.stroke(circle(12, 4.5, 2.3));
             c.stroke(circle(4.5, 18, 2.3));
             c.stroke(circle(19.5, 18, 2.3));
         }},
        {QStringLiteral("power"),
         [](const Canvas& c) {
             // The arc runs clockwise from 55° around to 125°, leaving a 70° gap centred on twelve
             // o'clock for the line.
             c.stroke(arc(12, 13, 8, 55, -290));  // open at the top
             c.stroke(line(12, 2.5, 12, 11.5));
         }},
        {QStringLiteral("server.rack"),
         [](const Canvas& c) {
             for (double y : {3.0, 9.5, 16.0}) {
                 c.stroke(roundedRect(3, y, 18, 5, 1.5));
                 c.fill(circle(6.5, y + 2.5, c.strokeWidth() * 0.6));
                 c.stroke(line(13, y + 2.5, 17.5, y + 2.5));
             }
         }},
        {QStringLiteral("square.and.arrow.up"),
         [](const Canvas& c) {
             c.stroke(polyline({{8.5, 9.5}, {6, 9.5}, {6, 21}, {18, 21}, {18, 9.5}, {15.5, 9.5}}));
             c.stroke(line(12, 2.5, 12, 14.5));
             c.stroke(polyline({{8.5, 6}, {12, 2.5}, {15.5, 6}}));
         }},
        {QStringLiteral("square.grid.2x2"),
         [](const Canvas& c) {
             // Four 7.5-unit squares with a 2-unit gap between them.
             for (double x : {3.5, 13.0})
                 for (double y : {3.5, 13.0}) c.stroke(roundedRect(x, y, 7.5, 7.5, 2));
         }},
        {QStringLiteral("star"), [](const Canvas& c) { c.stroke(star(12, 12.6, 9.6, 4.2)); }},
        {QStringLiteral("star.fill"), [](const Canvas& c) { c.solid(star(12, 12.6, 9.6, 4.2)); }},
        {QStringLiteral("stop.fill"), [](const Canvas& c) { c.solid(roundedRect(5.5, 5.5, 13, 13, 2.5)); }},
        {QStringLiteral("trash"),
         [](const Canvas& c) {
             // The lid line spans the full width, and the handle and body both hang from its y =
             // 6.
             c.stroke(line(3.5, 6, 20.5, 6));
             c.stroke(polyline({{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}}));
             c.stroke(polyline({{5.5, 6}, {6.7, 19.6}, {8.5, 21.2}, {15.5, 21.2}, {17.3, 19.6}, {18.5, 6}}));
             c.stroke(line(10, 10, 10, 17));
             c.stroke(line(14, 10, 14, 17));
         }},
        {QStringLiteral("xmark"),
         [](const Canvas& c) {
             c.stroke(line(5.5, 5.5, 18.5, 18.5));
             c.stroke(line(18.5, 5.5, 5.5, 18.5));
         }},
        {QStringLiteral("xmark.octagon"),
         [](const Canvas& c) {
             QPainterPath octagon;
             for (int i = 0; i < 8; ++i) {
                 // Starting at π/8 gives the octagon flat edges at the top, bottom and sides; each
                 // vertex lies 10 units from the centre.
                 const double a = std::numbers::pi / 8 + i * std::numbers::pi / 4;
                 const QPointF pt(12 + 10 * std::cos(a), 12 + 10 * std::sin(a));
                 if (i == 0)
                     octagon.moveTo(pt);
                 else
                     octagon.lineTo(pt);
             }
             octagon.closeSubpath();
             c.stroke(octagon);
             c.stroke(line(9, 9, 15, 15));
             c.stroke(line(15, 9, 9, 15));
         }},
    };
    return table;
}

// Stroke widths in grid units (a 24-unit symbol), by weight.
double strokeUnits(SymbolWeight weight) {
    // Heavier weights give thicker strokes, from 1.3 to 2.3 grid units; on a 24-pixel symbol one
    // unit is one pixel.
    switch (weight) {
        case SymbolWeight::light:
            return 1.3;
        case SymbolWeight::regular:
            return 1.6;
        case SymbolWeight::medium:
            return 1.8;
        case SymbolWeight::semibold:
            return 2.0;
        case SymbolWeight::bold:
            return 2.3;
    }
    // Any value the switch does not name falls back to the regular width.
    return 1.6;
}

// A QIconEngine that keeps only the name, the colour token and the weight, and draws afresh for
// every size and mode instead of caching pixmaps.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, DynamicColor color, SymbolWeight weight)
        : m_name(std::move(name)), m_color(color), m_weight(weight) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Only the Disabled mode changes the colour; Active and Selected modes, and both states,
        // draw like Normal.
        const QColor color = mode == QIcon::Disabled ? VelmoColor::textTertiary.resolve() : m_color.resolve();
        paintSystemSymbol(*painter, m_name, rect, color, m_weight);
    }

    // Without a scale factor this renders at 1:1, one device pixel per logical pixel.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels (QIcon::pixmap passes the logical size times `scale`).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // Example: 32 × 32 device pixels at scale 2 gives a pixmap with ratio 2, painted in a 16 ×
        // 16 logical rect that covers all 32 pixels.
        QPixmap pm(size);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // The transparent fill matters because the symbol covers only its strokes.
        paint(&p, QRect(QPoint(0, 0), (QSizeF(size) / scale).toSize()), mode, state);
        return pm;
    }

    // The clone shares no state with the original; both resolve the colour token themselves at
    // paint time.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color, m_weight); }
    QString key() const override { return QStringLiteral("velmo-symbol"); }
    // An unknown name makes the icon report itself null, so QIcon::isNull is true for it.
    bool isNull() override { return !hasSystemSymbol(m_name); }

private:
    QString m_name;
    DynamicColor m_color;
    SymbolWeight m_weight;
};

}  // namespace

bool hasSystemSymbol(QStringView name) {
    // Looks up the view directly through the transparent comparator.
    return drawings().find(name) != drawings().end();
}

QStringList systemSymbolNames() {
    QStringList names;
    // Iterating the map gives the names in its sorted key order.
    for (const auto& entry : drawings()) names << entry.first;
    return names;
}

void paintSystemSymbol(QPainter& painter, QStringView name, const QRectF& box, const QColor& color,
                       SymbolWeight weight) {
    const auto it = drawings().find(name);
    // An unknown name or an empty box returns before the painter is touched.
    if (it == drawings().end() || box.isEmpty()) return;
    // The drawing fills the largest square that fits, so wide or tall boxes leave space on the
    // long side.
    const double side = std::min(box.width(), box.height());
    const double scale = side / 24.0;
    // Keep strokes at least one device pixel wide so small symbols stay legible at 1x.
    const double minUnits = 1.0 / deviceScale(painter) / scale;
    // The stroke grows toward one device pixel but never past 1.5 times its weight. Example:
    // regular in an 8-pixel box at 1x gives scale 1/3 and minUnits 3, capped at 2.4; in a 12-pixel
    // box it is 2, exactly one pixel; at 24 pixels the weight's own 1.6 wins.
    const double units = std::max(strokeUnits(weight), std::min(minUnits, strokeUnits(weight) * 1.5));

    // save and restore hand the caller back its transform and render hints unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The translation moves the grid's origin to the top-left corner of the centred square, and
    // the scale then maps 24 units onto its side.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(scale, scale);
    // A fresh Canvas per call carries this call's colour and adjusted stroke into the drawing.
    it->second(Canvas(painter, color, units));
    painter.restore();
}

QIcon systemSymbolIcon(const QString& name, DynamicColor color, SymbolWeight weight) {
    // QIcon takes ownership of the engine; each call makes a new one.
    return QIcon(new SymbolIconEngine(name, color, weight));
}

}  // namespace velmo::ui
