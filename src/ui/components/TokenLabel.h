#pragma once

#include "ui/theme/VelmoColor.h"

#include <QFont>
#include <QLabel>

namespace velmo::ui {

// A QLabel whose text colour is a colour token: it takes the token's value for the current
// appearance and again at every change of appearance. Everything else is QLabel's (wrapping,
// selection, rich text).
class TokenLabel : public QLabel {
    Q_OBJECT
public:
    TokenLabel(const QString& text, const QFont& font, DynamicColor color, QWidget* parent = nullptr);

    // The small-caps caption over a field, tile or pane: `text` upper-cased, in the small-caps font
    // and the tertiary text colour.
    static TokenLabel* caption(const QString& text, QWidget* parent = nullptr);

    DynamicColor textColor() const { return m_color; }
    void setTextColor(DynamicColor color);

private:
    void applyColor();

    DynamicColor m_color;
};

}  // namespace velmo::ui
