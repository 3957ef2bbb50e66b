/*
 * Draws a provider as a hue dot followed by its display name, both as a widget and through static
 * helpers for painters outside widgets. The widget's sizeHint and paintEvent call the same sizeFor
 * and paint, so a badge in a list row and a standalone badge measure and draw alike.
 */
#include "ui/components/ProviderBadge.h"

#include "ui/components/PaintedText.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velmo::ui {

namespace {

constexpr double kDot = 6;
constexpr double kSpacing = 5;

}  // namespace

ProviderBadge::ProviderBadge(core::ProviderID provider, QWidget* parent)
    : QWidget(parent), m_provider(provider), m_text(QString::fromUtf8(core::displayName(provider))) {
    setFont(VelmoFont::caption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPaintedText(this, m_text);
}

QSizeF ProviderBadge::sizeFor(core::ProviderID provider) {
    const QFontMetricsF fm(VelmoFont::caption());
    // Rounded up so dot, gap and text never clip: with a text advance of 40.3 px the width is
    // ceil(6 + 5 + 40.3) = 52; the height is the larger of the dot and the font height.
    return {std::ceil(kDot + kSpacing + fm.horizontalAdvance(QString::fromUtf8(core::displayName(provider)))),
            std::ceil(std::max(kDot, fm.height()))};
}

void ProviderBadge::paint(QPainter& p, const QRectF& box, core::ProviderID provider) {
    // save and restore leave the caller's pen, brush, font and hints as they were, for a delegate
    // that paints further.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(VelmoColor::providerHue(provider).resolve());
    p.drawEllipse(QRectF(box.left(), box.top() + (box.height() - kDot) / 2.0, kDot, kDot));
    p.setPen(VelmoColor::textSecondary.resolve());
    p.setFont(VelmoFont::caption());
    p.drawText(box.adjusted(kDot + kSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(core::displayName(provider)));
    p.restore();
}

QSize ProviderBadge::sizeHint() const {
    return sizeFor(m_provider).toSize();
}

void ProviderBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_provider);
}

}  // namespace velmo::ui
