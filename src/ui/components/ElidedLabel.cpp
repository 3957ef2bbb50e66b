#include "ui/components/ElidedLabel.h"

#include <QFontMetrics>

namespace velmo::ui {

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, DynamicColor color, Qt::TextElideMode mode,
                         QWidget* parent)
    : TokenLabel(text, font, color, parent), m_full(text), m_mode(mode) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    refit();
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    updateGeometry();
    refit();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full) + 2, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) * 4, fm.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    TokenLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::refit() {
    const QFontMetrics fm(font());
    const QString shown = fm.elidedText(m_full, m_mode, contentsRect().width());
    if (shown != text()) setText(shown);
    setToolTip(shown == m_full ? QString() : m_full);
}

}  // namespace velmo::ui
