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

}  // namespace

CapabilityBadge::CapabilityBadge(const QString& label, DynamicColor tint, QWidget* parent)
    : QWidget(parent), m_label(label), m_tint(tint) {
    setFont(VelmoFont::system(9.5, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPaintedText(this, m_label);
}

QSize CapabilityBadge::sizeHint() const {
    const QFontMetricsF fm(font());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(m_label) + 2 * kPadX)),
            static_cast<int>(std::ceil(fm.height() + 2 * kPadY))};
}

void CapabilityBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(rect()), m_tint.withOpacity(0.12));
    p.setPen(m_tint.resolve());
    p.setFont(font());
    p.drawText(QRectF(rect()), Qt::AlignCenter, m_label);
}

}  // namespace velmo::ui
