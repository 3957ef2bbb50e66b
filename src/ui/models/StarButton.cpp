/*
 * Draws the favourite star button: a focus ring when it has keyboard focus, then the filled or
 * outlined star at the stored opacity. setState is the only path here that changes the favourite
 * flag and the checked state.
 */
#include "ui/models/StarButton.h"

#include "ui/icons/SystemSymbol.h"
#include "ui/theme/VelmoColor.h"

#include <QPainter>

namespace velmo::ui {

StarButton::StarButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Favourite"));
    setCheckable(true);
    setFixedSize(sizeHint());
}

void StarButton::setState(bool favorite, double opacity) {
    // An unchanged favourite flag and opacity skip the repaint, so calling this on every shade
    // step costs nothing when the values have not moved.
    if (favorite == m_favorite && opacity == m_opacity) return;
    m_favorite = favorite;
    m_opacity = opacity;
    setChecked(favorite);
    update();
}

void StarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        p.setPen(QPen(VelmoColor::accent.withOpacity(0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    // The opacity is set after the focus ring is drawn, so the ring stays at full strength even on
    // a faint star.
    p.setOpacity(m_opacity);
    // The symbol at the 11-point size of the row's text, centred in the button.
    const QRectF box((width() - 11.0) / 2, (height() - 11.0) / 2, 11, 11);
    const QColor color = m_favorite ? VelmoColor::warning.resolve() : VelmoColor::textTertiary.resolve();
    paintSystemSymbol(p, m_favorite ? u"star.fill" : u"star", box, color);
}

}  // namespace velmo::ui
