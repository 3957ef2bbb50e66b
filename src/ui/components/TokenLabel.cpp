/*
 * A QLabel whose text colour is a DynamicColor. The colour is resolved into the label's palette at
 * construction and again on each CurrentAppearance::changed signal.
 */
#include "ui/components/TokenLabel.h"

#include "ui/theme/VelmoFont.h"

namespace velmo::ui {

TokenLabel::TokenLabel(const QString& text, const QFont& font, DynamicColor color, QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    setFont(font);
    // Plain text, so any markup characters in the text show as they are.
    setTextFormat(Qt::PlainText);
    applyColor();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this, &TokenLabel::applyColor);
}

TokenLabel* TokenLabel::caption(const QString& text, QWidget* parent) {
    return new TokenLabel(text.toUpper(), VelmoFont::smallCaps(), VelmoColor::textTertiary, parent);
}

void TokenLabel::setTextColor(DynamicColor color) {
    // An equal token returns early without touching the palette.
    if (color == m_color) return;
    m_color = color;
    applyColor();
}

void TokenLabel::applyColor() {
    // The label's current palette is copied, so only the two text roles change.
    QPalette p = palette();
    const QColor c = m_color.resolve();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

}  // namespace velmo::ui
