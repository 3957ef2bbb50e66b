#pragma once

#include "ui/theme/VelmoColor.h"

#include <QScrollArea>

class QScrollBar;

namespace velmo::ui {

// A view over unwrapped text (code) that is as tall as its content and scrolls sideways, with no
// scroll bar of its own. While the content is wider than the view, a thin bar drawn with the
// scroll bar tokens runs under the view in its holder's bottom margin (clicks and drags scroll
// it), and the content fades into `fill` at each edge past which it goes on, so no line seems to
// end mid-word. The holder (the parent) paints `fill` behind the view and keeps a margin round it,
// which the text keeps at every scroll position. Nothing animates: the fades are repainted only
// when the position or the range changes. With the keyboard the view itself scrolls (arrow keys);
// while it has the focus from the keyboard, a frame in the accent colour rounds it in the holder's
// margin.
class SidewaysScroll final : public QScrollArea {
public:
    static constexpr int kBarThickness = 4;
    static constexpr int kBarEdgeGap = 3;        // from the holder's bottom edge
    static constexpr int kFocusFrameOutset = 3;  // from the view's edges into the holder's margin

    SidewaysScroll(QWidget* content, DynamicColor fill, QWidget* holder);

    // The thin bar, shown only while the content is wider than the view.
    QScrollBar* positionBar() const;

    // Measured from the content every time: its height follows the text and the text size.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeBesideView();

    QScrollBar* m_bar;
    QWidget* m_focusFrame;
    QWidget* m_fade;
};

}  // namespace velmo::ui
