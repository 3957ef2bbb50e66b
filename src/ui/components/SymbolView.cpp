/*
 * Draws one named system symbol centred in a fixed square, resolving its colour token on every
 * paint. setName and setColor only store the new value and schedule a repaint; setName skips even
 * that when the name is unchanged.
 */
#include "ui/components/SymbolView.h"

#include <QPainter>

#include <cmath>

namespace velmo::ui {

SymbolView::SymbolView(const QString& name, double size, DynamicColor color, SymbolWeight weight,
                       QWidget* parent)
    : QWidget(parent), m_name(name), m_size(size), m_color(color), m_weight(weight) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setName(const QString& name) {
    if (name == m_name) return;
    m_name = name;
    update();
}

void SymbolView::setColor(DynamicColor color) {
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // Sizes are rounded up, for example 14.5 to a 15 px square.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The box is centred, so a widget made larger than its hint keeps the symbol in its middle.
    const QRectF box((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
    paintSystemSymbol(p, m_name, box, m_color.resolve(), m_weight);
}

}  // namespace velmo::ui
