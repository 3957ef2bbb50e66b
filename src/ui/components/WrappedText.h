#pragma once

#include "ui/theme/VelmoColor.h"

#include <QTextEdit>

namespace velmo::ui {

// A text shown whole and selectable, in a colour token: wrapped at word boundaries or, for a run
// longer than the line (a long JSON string, a model id or an upstream's message without spaces),
// anywhere, so no text sets the width of what holds it. As tall as its text at the width it is
// given (its height follows its width, as a wrapped label's does), so the page around it grows,
// not the text; wheel turns go on to that page. A label cannot do this: a run it cannot break is
// as wide as it is long.
class WrappedText final : public QTextEdit {
    Q_OBJECT
public:
    enum class Selection {
        mouse,         // as a selectable label: clicked into, never a stop of the Tab chain
        mouseAndKeys,  // a stop of the Tab chain, its text selected with the keys too
    };

    WrappedText(const QFont& font, DynamicColor color, Selection selection, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void applyColor();

    // The height of the text at one width, kept until the width or the document changes.
    class Measure {
    public:
        int height(const WrappedText& text, int width);

    private:
        int m_width = -1;
        int m_revision = -1;
        int m_height = 0;
    };

    DynamicColor m_color;
    mutable Measure m_wrapped;    // at the width last asked for
    mutable Measure m_unwrapped;  // with no wrapping at all
};

}  // namespace velmo::ui
