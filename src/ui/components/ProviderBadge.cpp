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

QSize ProviderBadge::sizeHint() const {
    const QFontMetricsF fm(font());
    return {static_cast<int>(std::ceil(kDot + kSpacing + fm.horizontalAdvance(m_text))),
            static_cast<int>(std::ceil(std::max(kDot, fm.height())))};
}

void ProviderBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(VelmoColor::providerHue(m_provider).resolve());
    p.drawEllipse(QRectF(0, (height() - kDot) / 2.0, kDot, kDot));
    p.setPen(VelmoColor::textSecondary.resolve());
    p.setFont(font());
    p.drawText(QRectF(kDot + kSpacing, 0, width() - kDot - kSpacing, height()),
               Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

}  // namespace velmo::ui
