/*
 * Draws a tinted capsule label either as a widget or straight into a caller's painter. The
 * widget's size hint and painting use the same static sizeFor and paint, so list delegates and
 * widgets show the same badge.
 */
#include "ui/components/CapabilityBadge.h"

#include "ui/components/PaintedText.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velmo::ui {

namespace {

constexpr double kPadX = 6;
constexpr double kPadY = 2.5;

QFont badgeFont() {
    return VelmoFont::system(9.5, QFont::DemiBold);
}

}  // namespace

QSizeF CapabilityBadge::sizeFor(const QString& label) {
    const QFontMetricsF fm(badgeFont());
    // Both sides are rounded up so the text and padding fit; for example, a 40.3 px advance gives
    // ceil(52.3) = 53.
    return {std::ceil(fm.horizontalAdvance(label) + 2 * kPadX), std::ceil(fm.height() + 2 * kPadY)};
}

void CapabilityBadge::paint(QPainter& p, const QRectF& box, const QString& label, DynamicColor tint) {
    // Save and restore leave the caller's painter state as it was, which matters when a delegate
    // paints several badges.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(box), tint.withOpacity(0.12));
    p.setPen(tint.resolve());
    p.setFont(badgeFont());
    p.drawText(box, Qt::AlignCenter, label);
    p.restore();
}

CapabilityBadge::CapabilityBadge(const QString& label, DynamicColor tint, QWidget* parent)
    : QWidget(parent), m_label(label), m_tint(tint) {
    setFont(badgeFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPaintedText(this, m_label);
}

QSize CapabilityBadge::sizeHint() const {
    return sizeFor(m_label).toSize();
}

void CapabilityBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_label, m_tint);
}

}  // namespace velmo::ui
