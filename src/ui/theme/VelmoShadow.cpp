/*
 * Paints soft drop shadows. A shape is filled into an alpha mask, blurred with three box blurs
 * that approximate a Gaussian, and tinted with the style's colour. The result is cached in
 * QPixmapCache, keyed by the outline, radius, colour and device pixel ratio. paint draws the
 * cached pixmap back at the shape's position plus the style offset, so equal shapes anywhere share
 * one blur.
 */
#include "ui/theme/VelmoShadow.h"

#include "ui/theme/DeviceScale.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmapCache>
#include <QPolygonF>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velmo::ui::VelmoShadow {

namespace {

// One horizontal then vertical pass of a box blur of half-width `r` over an 8-bit alpha image.
void boxBlur(QImage& image, int r) {
    if (r <= 0) return;
    const int w = image.width();
    const int h = image.height();
    // One buffer, sized for the longer side, serves both passes. It holds a copy of the row or
    // column so written values never feed the running sum.
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    const int window = 2 * r + 1;
    auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < length; ++k) line[static_cast<std::size_t>(k)] = *at(i, k);
            int sum = 0;
            // The first window is centred on 0, and samples outside the image count as zero, so
            // edges fade.
            for (int k = -r; k <= r; ++k)
                sum += (k >= 0 && k < length) ? line[static_cast<std::size_t>(k)] : 0;
            for (int k = 0; k < length; ++k) {
                *at(i, k) = static_cast<uchar>(sum / window);
                const int out = k - r;
                const int in = k + r + 1;
                if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
                if (in < length) sum += line[static_cast<std::size_t>(in)];
            }
        }
    };
    pass(h, w, [&](int y, int x) { return image.scanLine(y) + x; });
    // The same accessor form walks columns, so the second pass blurs vertically the result of the
    // first.
    pass(w, h, [&](int x, int y) { return image.scanLine(y) + x; });
}

// Three box blurs approximate a Gaussian of deviation `sigma` (device pixels).
void gaussianBlur(QImage& image, double sigma) {
    if (sigma <= 0.1) return;
    constexpr int kPasses = 3;
    // Picks box widths whose three passes together match sigma. For sigma 6: ideal = √145 ≈ 12.04,
    // and the even floor of 12 becomes lower = 11, upper = 13. m = −72 / −48 = 1.5 rounds to 2,
    // giving two passes of radius 5 and one of radius 6.
    const double ideal = std::sqrt(12.0 * sigma * sigma / kPasses + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12.0 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower - 3.0 * kPasses) /
        (-4.0 * lower - 4.0);
    const int smaller = static_cast<int>(std::round(m));
    for (int i = 0; i < kPasses; ++i) boxBlur(image, ((i < smaller ? lower : upper) - 1) / 2);
}

QPixmap render(const QPainterPath& shape, const ShadowStyle& style, double dpr, QPointF& origin) {
    // The padding leaves room for the blur to spread beyond the shape, plus 2 px.
    const double pad = std::ceil(style.radius) + 2;
    const QRectF bounds = shape.boundingRect().adjusted(-pad, -pad, pad, pad);
    origin = bounds.topLeft();
    const QSize pixels(static_cast<int>(std::ceil(bounds.width() * dpr)),
                       static_cast<int>(std::ceil(bounds.height() * dpr)));
    QImage mask(pixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        // The shape is drawn in logical units scaled by dpr, so the mask is in device pixels.
        p.scale(dpr, dpr);
        p.translate(-bounds.topLeft());
        p.fillPath(shape, Qt::black);
    }
    // Sigma is half the style's radius, converted to device pixels.
    gaussianBlur(mask, style.radius / 2.0 * dpr);
    QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(0, 0, mask);
        // SourceIn keeps the mask's alpha and takes the colour from style.color, whose own alpha
        // multiplies in.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), style.color);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(tinted));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

}  // namespace

ShadowStyle soft() {
    return ShadowStyle{QColor(0, 0, 0, 15), 12, 0, 2};
}

void paint(QPainter& painter, const QPainterPath& shape, const ShadowStyle& style) {
    // An empty shape or a fully transparent colour draws nothing and adds nothing to the cache.
    if (shape.isEmpty() || style.color.alpha() == 0) return;
    const double dpr = deviceScale(painter);
    // Shapes repeat (every card of one size casts the same shadow): keep the blurred image, keyed
    // by the shape moved to the origin.
    const QRectF b = shape.boundingRect();
    const QPainterPath local = shape.translated(-b.topLeft());
    const QPolygonF outline = local.toFillPolygon();
    std::size_t hash = 0;
    for (const QPointF& point : outline)
        hash = qHashMulti(hash, qRound(point.x() * 64), qRound(point.y() * 64));
    const QString key = QStringLiteral("velmo-shadow:%1:%2:%3:%4:%5")
                            .arg(hash)
                            .arg(style.radius)
                            .arg(style.color.rgba())
                            .arg(dpr)
                            .arg(outline.size());
    QPixmap pixmap;
    QPointF origin;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = render(local, style, dpr, origin);
        QPixmapCache::insert(key, pixmap);
    }
    const double pad = std::ceil(style.radius) + 2;
    // The pixmap starts pad units above and left of the shape's bounds. Adding b.topLeft puts it
    // back in place, and the style offset then shifts it.
    painter.drawPixmap(b.topLeft() - QPointF(pad, pad) + QPointF(style.x, style.y), pixmap);
}

}  // namespace velmo::ui::VelmoShadow
