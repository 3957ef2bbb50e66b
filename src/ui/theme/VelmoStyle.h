#pragma once

#include <QProxyStyle>

class QStyleOptionSlider;

namespace velmo::ui {

// Fusion with the application's own look for the plain controls: rounded fields, buttons, combo
// boxes, check boxes, radio buttons, horizontal sliders and tabs drawn with the colour tokens (the
// default button in the accent colour), and scroll bars without arrow buttons, a rounded handle on
// a plain track, so a form of stock Qt widgets sits well beside the custom-drawn components.
// Everything else is Fusion's.
//
// It also gives every button but check boxes and radio buttons (push, tool and the painted ones:
// switches, copy buttons, sidebar rows) the keyboard's second key: Return (or Enter) on a focused
// button clicks that button, as Space does. Qt leaves Return to a dialog's default button, so a
// person who tabbed to "Cancel" or "Remove" and pressed Return got "Save" or "Done" instead;
// outside a dialog Return did nothing. Return elsewhere (in a field, a list) still reaches the
// default button.
//
// Every control shows the keyboard's focus: a ring round buttons, fields and pickers (and a line
// inside the default button's accent fill, where the ring would not show), the link in focus of a
// text on the accent, and a ring over the edge of a scroll area (a page, a list, a text box) that
// has the focus after a key moved it.
class VelmoStyle final : public QProxyStyle {
    Q_OBJECT
public:
    VelmoStyle();

    // The property (true) of a scroll area that shows its focus itself: the style draws no ring
    // over it.
    static constexpr char kShowsOwnFocus[] = "velmoShowsOwnFocus";

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool takesReturn(const QWidget* widget);
    void drawHorizontalSlider(const QStyleOptionSlider& slider, QPainter* painter,
                              const QWidget* widget) const;
    void drawScrollBar(const QStyleOptionSlider& bar, QPainter* painter, const QWidget* widget) const;
};

}  // namespace velmo::ui
