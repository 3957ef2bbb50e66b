/*
 * Draws the brand V with an accent dot; the widget and other painters share one static paint and
 * letterSize. sizeHint adds 0.18 × size to the letter's advance, exactly how far paint pushes the
 * dot past the letter box, so the dot ends at the widget's right edge.
 */
#include "ui/components/RouterVGlyph.h"

#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velmo::ui {

namespace {

QFont letterFont(double size) {
    return VelmoFont::system(size, QFont::Black);
}

}  // namespace

RouterVGlyph::RouterVGlyph(double size, QWidget* parent) : QWidget(parent), m_size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF RouterVGlyph::letterSize(double size) {
    const QFontMetricsF fm(letterFont(size));
    return {fm.horizontalAdvance(QStringLiteral("V")), fm.height()};
}

QSize RouterVGlyph::sizeHint() const {
    const QSizeF letter = letterSize(m_size);
    return {static_cast<int>(std::ceil(letter.width() + 0.18 * m_size)),
            static_cast<int>(std::ceil(letter.height()))};
}

void RouterVGlyph::paint(QPainter& painter, QPointF topLeft, double size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = letterFont(size);
    const QRectF letter(topLeft, letterSize(size));
    painter.setFont(font);
    painter.setPen(VelmoColor::textPrimary.resolve());
    painter.drawText(letter, Qt::AlignCenter, QStringLiteral("V"));
    // The dot is aligned to the letter box's bottom-right corner, then moved right.
    const double d = 0.28 * size;
    // At size 20, d = 5.6 and the dot's left is right − 5.6 + 3.6, so its right edge lies 3.6 px
    // past the letter box.
    const QRectF dot(letter.right() - d + 0.18 * size, letter.bottom() - d, d, d);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VelmoColor::accent.resolve());
    painter.drawEllipse(dot);
    painter.restore();
}

void RouterVGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSizeF letter = letterSize(m_size);
    // The letter box is centred vertically when the widget is taller than its hint.
    paint(p, QPointF(0, (height() - letter.height()) / 2.0), m_size);
}

}  // namespace velmo::ui
