#pragma once

#include <QWidget>

class QPainter;

namespace velmo::ui {

// The brand glyph: the letter V (system font at `size` px, heaviest weight, primary text colour)
// with an accent dot 0.28 × size wide at its bottom-right corner, moved 0.18 × size to the right.
// The widget is as wide as the letter plus the dot's overhang, so the dot is never cut off.
class RouterVGlyph : public QWidget {
    Q_OBJECT
public:
    explicit RouterVGlyph(double size, QWidget* parent = nullptr);

    double glyphSize() const { return m_size; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Paints the glyph with the letter's box at `topLeft`.
    static void paint(QPainter& painter, QPointF topLeft, double size);
    // The letter's box (the glyph's layout size before the overhang).
    static QSizeF letterSize(double size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
};

}  // namespace velmo::ui
