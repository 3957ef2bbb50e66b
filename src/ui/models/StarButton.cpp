#include "ui/models/StarButton.h"

#include "ui/icons/SystemSymbol.h"
#include "ui/theme/VelmoColor.h"

#include <QPainter>

namespace velmo::ui {

StarButton::StarButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Favourite"));
    setFixedSize(sizeHint());
}

void StarButton::setState(bool favorite, double opacity) {
    if (favorite == m_favorite && opacity == m_opacity) return;
    m_favorite = favorite;
    m_opacity = opacity;
    update();
}

void StarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    // The symbol at the 11-point size of the row's text, centred in the button.
    const QRectF box((width() - 11.0) / 2, (height() - 11.0) / 2, 11, 11);
    const QColor color = m_favorite ? VelmoColor::warning.resolve() : VelmoColor::textTertiary.resolve();
    paintSystemSymbol(p, m_favorite ? u"star.fill" : u"star", box, color);
}

}  // namespace velmo::ui
