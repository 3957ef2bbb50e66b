#include "ui/theme/VelmoStyle.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextCharFormat>
#include <QToolButton>

namespace velmo::ui {

namespace {

constexpr double kRadius = 6;
constexpr int kControlHeight = 28;  // buttons, fields and pickers line up in a form
constexpr int kSliderHalo = 3;      // room around a slider's knob for its focus halo
constexpr int kSliderTicks = 4;     // the length of a slider's tick marks

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - t) + b.redF() * t),
                            static_cast<float>(a.greenF() * (1 - t) + b.greenF() * t),
                            static_cast<float>(a.blueF() * (1 - t) + b.blueF() * t));
}

// Control outlines: a little stronger than the card border, so fields read as fields.
QColor controlBorder() {
    return mix(VelmoColor::border.resolve(), VelmoColor::textTertiary.resolve(), 0.35);
}

bool dark() {
    return currentAppearance() == Appearance::dark;
}

// Marks and text on an accent fill.
QColor onAccent() {
    return VelmoColor::textOn(VelmoColor::accent.resolve());
}

// A rounded panel with a crisp one-device-pixel outline, inside `rect`.
void panel(QPainter* p, const QRectF& rect, const QColor& fill, const QColor& outline,
           double radius = kRadius) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const double line = hairlineWidth(*p);  // one device pixel
    const QRectF r = rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p->setPen(outline.alpha() ? QPen(outline, line) : Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(r, radius, radius);
    p->restore();
}

// The tick of a checked box, drawn like the bold "checkmark" symbol: a stroke on a 24-unit grid
// centred in `box`, never thinner than one device pixel.
void checkmark(QPainter* p, const QRectF& box, const QColor& color) {
    constexpr double kBoldStroke = 2.3;
    const double side = std::min(box.width(), box.height());
    if (!(side > 0)) return;
    const double scale = side / 24.0;
    const double minUnits = 1.0 / deviceScale(*p) / scale;
    const double units = std::max(kBoldStroke, std::min(minUnits, kBoldStroke * 1.5));
    QPainterPath tick;
    tick.moveTo(4.5, 12.5);
    tick.lineTo(9.5, 17.5);
    tick.lineTo(19.5, 6.5);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(box.center().x() - side / 2, box.center().y() - side / 2);
    p->scale(scale, scale);
    p->strokePath(tick, QPen(color, units, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->restore();
}

void focusRing(QPainter* p, const QRectF& rect, double radius = kRadius) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(VelmoColor::accent.withOpacity(0.55), 2));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    p->restore();
}

bool isDefaultButton(const QStyleOption* option) {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    return button && (button->features & QStyleOptionButton::DefaultButton);
}

constexpr int kAreaRing = 3;  // the width of a scroll area's ring, its antialiased edge included

// The focus ring of a scroll area (a page, a list, a text box), drawn over the edge of its
// viewport: the viewport and what it scrolls cover the area, so nothing the area paints itself
// would show, and the area raises its scroll bars over any other child at every layout. A
// QFocusFrame is passed over by the mouse and by the accessibility tree; this one is a child of
// its area (it goes with it), follows the viewport's place and size, and shows only its ring (the
// mask), while the area has the keyboard's focus.
class ScrollAreaRing final : public QFocusFrame {
public:
    explicit ScrollAreaRing(QAbstractScrollArea* area) : QFocusFrame(area), m_viewport(area->viewport()) {
        setObjectName(QStringLiteral("velmoFocusRing"));
        m_viewport->installEventFilter(this);
    }

    // Shows the ring while `area` has the focus a keyboard gave or moves (as the window says:
    // after any Tab), round its viewport.
    static void sync(QAbstractScrollArea* area) {
        auto* ring = area->findChild<ScrollAreaRing*>(QString(), Qt::FindDirectChildrenOnly);
        const bool show = area->hasFocus() && area->window()->testAttribute(Qt::WA_KeyboardFocusChange) &&
                          area->window()->windowType() != Qt::Popup &&
                          !area->property(VelmoStyle::kShowsOwnFocus).toBool();
        if (!show) {
            if (ring) ring->hide();
            return;
        }
        if (!ring) ring = new ScrollAreaRing(area);
        ring->place();
        ring->raise();
        ring->show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            place();
        return QFocusFrame::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        focusRing(&p, QRectF(rect()));
    }

private:
    void place() {
        const QRect at = m_viewport ? m_viewport->geometry() : QRect();
        if (geometry() == at) return;
        setGeometry(at);
        setMask(QRegion(rect()) - QRegion(rect().adjusted(kAreaRing, kAreaRing, -kAreaRing, -kAreaRing)));
    }

    QPointer<QWidget> m_viewport;
};

}  // namespace

VelmoStyle::VelmoStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void VelmoStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
        qobject_cast<QScrollBar*>(widget))
        widget->setAttribute(Qt::WA_Hover, true);
    if (takesReturn(widget) || qobject_cast<QAbstractScrollArea*>(widget)) widget->installEventFilter(this);
    if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->hasFrame())
        field->setTextMargins(4, 0, 4, 0);
}

void VelmoStyle::unpolish(QWidget* widget) {
    widget->removeEventFilter(this);
    if (qobject_cast<QAbstractScrollArea*>(widget))
        delete widget->findChild<ScrollAreaRing*>(QString(), Qt::FindDirectChildrenOnly);
    if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->hasFrame())
        field->setTextMargins(0, 0, 0, 0);
    QProxyStyle::unpolish(widget);
}

bool VelmoStyle::takesReturn(const QWidget* widget) {
    // Check boxes and radio buttons keep the platform's keys: Space toggles them, Return is the
    // dialog's. Every other button (the painted ones included) is pressed with Return too.
    return qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget) &&
           !qobject_cast<const QRadioButton*>(widget);
}

bool VelmoStyle::eventFilter(QObject* watched, QEvent* event) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::Resize)
            ScrollAreaRing::sync(area);
        return QProxyStyle::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) return QProxyStyle::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool plainReturn = (key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier) ||
                             (key->key() == Qt::Key_Enter && (key->modifiers() & ~Qt::KeypadModifier) == 0);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!plainReturn || !button || !button->isEnabled() || key->isAutoRepeat())
        return QProxyStyle::eventFilter(watched, event);
    // A dialog's default button (or one that becomes it while focused) takes Return already.
    if (const auto* push = qobject_cast<QPushButton*>(button);
        push && (push->isDefault() || push->autoDefault()))
        return QProxyStyle::eventFilter(watched, event);
    button->animateClick();
    return true;
}

QRect VelmoStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control == CC_Slider && slider && slider->orientation == Qt::Horizontal &&
        (sub == SC_SliderHandle || sub == SC_SliderGroove)) {
        // The handle keeps its halo's room from the edge it is closest to (Fusion would put it
        // against the top, or past it, over ticks below); the groove is centred on it.
        QRect r = QProxyStyle::subControlRect(control, option, sub, widget);
        const int thickness = proxy()->pixelMetric(PM_SliderThickness, option, widget);
        const QRect& all = slider->rect;
        const bool above = slider->tickPosition & QSlider::TicksAbove;
        const bool below = slider->tickPosition & QSlider::TicksBelow;
        int top = all.top() + (all.height() - thickness) / 2;
        if (below && !above) top = all.top() + kSliderHalo;
        if (above && !below) top = all.bottom() + 1 - kSliderHalo - thickness;
        r.moveTop(sub == SC_SliderHandle ? top : top + (thickness - r.height()) / 2);
        return r;
    }
    const auto* bar = slider;  // a scroll bar's option is a slider's
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    // No arrow buttons: the groove is the whole bar, the handle as long as the page is of the whole.
    const QRect r = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    const qint64 range = static_cast<qint64>(bar->maximum) - bar->minimum;
    int handle = length;
    if (range > 0) {
        const qint64 page = std::max(0, bar->pageStep);
        handle = static_cast<int>(page * length / (range + page));
        handle = std::clamp(
            handle, std::min(length, proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, widget)), length);
    }
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                              length - handle, bar->upsideDown);
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(r.x() + from, r.y(), size, r.height())
                          : QRect(r.x(), r.y() + from, r.width(), size);
    };
    switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return along(start, handle);
        case SC_ScrollBarSubPage:
            return along(0, start);
        case SC_ScrollBarAddPage:
            return along(start + handle, length - start - handle);
        default:  // the line buttons, first and last
            return {};
    }
}

int VelmoStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return 16;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize VelmoStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    switch (type) {
        case CT_PushButton:
            return {s.width() + 8, std::max(s.height(), kControlHeight)};
        case CT_LineEdit:
        case CT_ComboBox:
        case CT_SpinBox:
            return {s.width(), std::max(s.height(), kControlHeight)};
        case CT_Slider: {
            // The knob with its halo's room on both sides, and the ticks past that.
            const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
            if (!slider || slider->orientation != Qt::Horizontal) return s;
            int height = proxy()->pixelMetric(PM_SliderThickness, option, widget) + 2 * kSliderHalo;
            if (slider->tickPosition & QSlider::TicksAbove) height += kSliderTicks;
            if (slider->tickPosition & QSlider::TicksBelow) height += kSliderTicks;
            return {s.width(), std::max(s.height(), height)};
        }
        default:
            return s;
    }
}

int VelmoStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    if (hint == SH_TextControl_FocusIndicatorTextCharFormat) {
        // The link in focus in a text (Tab moves between links), on the accent like a selection:
        // Fusion's dotted outline round each glyph hardly shows at text size.
        if (auto* format = qstyleoption_cast<QStyleHintReturnVariant*>(returnData)) {
            QTextCharFormat look;
            look.setBackground(VelmoColor::accent.resolve());
            look.setForeground(onAccent());
            format->variant = static_cast<QTextFormat>(look);
        }
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void VelmoStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    const bool enabled = option->state & State_Enabled;
    const bool focused = option->state & State_HasFocus;
    const QRectF rect = option->rect;
    switch (element) {
        case PE_PanelLineEdit: {
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            if (frame && frame->lineWidth <= 0) {  // frameless fields (inside spin boxes, tables)
                painter->fillRect(rect, option->palette.base());
                return;
            }
            panel(painter, rect,
                  enabled ? VelmoColor::surface.resolve() : VelmoColor::surfaceSecondary.resolve(),
                  focused ? VelmoColor::accent.resolve() : controlBorder());
            if (focused) focusRing(painter, rect);
            return;
        }
        case PE_FrameLineEdit:
            return;  // drawn with the panel
        case PE_PanelButtonCommand: {
            const bool pressed = option->state & (State_Sunken | State_On);
            const bool hovered = option->state & State_MouseOver;
            if (isDefaultButton(option) && enabled) {
                QColor fill = VelmoColor::accent.resolve();
                if (pressed)
                    fill = fill.darker(115);
                else if (hovered)
                    fill = fill.lighter(108);
                panel(painter, rect, fill, fill.darker(dark() ? 100 : 108));
            } else {
                QColor fill = dark() ? VelmoColor::surfaceSecondary.resolve() : VelmoColor::surface.resolve();
                if (!enabled)
                    fill = VelmoColor::surfaceSecondary.resolve();
                else if (pressed)
                    fill = mix(fill, VelmoColor::border.resolve(), 0.7);
                else if (hovered)
                    fill = mix(fill, VelmoColor::border.resolve(), 0.3);
                panel(painter, rect, fill, controlBorder());
            }
            if (focused) focusRing(painter, rect);
            if (focused && isDefaultButton(option) && enabled) {
                // The ring is accent on the accent fill: a line in the text's colour inside the edge
                // shows the focus.
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(QPen(onAccent(), 1.5));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(rect.adjusted(3, 3, -3, -3), kRadius - 2.5, kRadius - 2.5);
                painter->restore();
            }
            return;
        }
        case PE_FrameDefaultButton:
        case PE_FrameButtonBevel:
            return;
        case PE_FrameFocusRect:
            // A tool button draws no panel of ours (an auto-raise one none at all while the
            // pointer is away): its ring comes here, round the whole button, not Qt's inset dots.
            if (qobject_cast<const QToolButton*>(widget)) {
                focusRing(painter, QRectF(widget->rect()));
                return;
            }
            if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
                qobject_cast<const QTabBar*>(widget))
                return;
            break;
        case PE_IndicatorCheckBox: {
            const bool on = option->state & (State_On | State_NoChange);
            const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
            if (on && enabled) {
                panel(painter, box, VelmoColor::accent.resolve(), VelmoColor::accent.resolve(), 4);
            } else {
                panel(painter, box,
                      enabled ? VelmoColor::surface.resolve() : VelmoColor::surfaceSecondary.resolve(),
                      controlBorder(), 4);
            }
            const QColor mark = enabled ? (on ? onAccent() : QColor()) : VelmoColor::textTertiary.resolve();
            if (option->state & State_NoChange) {
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap));
                painter->drawLine(QPointF(box.left() + 4, box.center().y()),
                                  QPointF(box.right() - 4, box.center().y()));
                painter->restore();
            } else if (option->state & State_On) {
                checkmark(painter, box.adjusted(2, 2, -2, -2), mark);
            }
            if (focused) focusRing(painter, rect.adjusted(-2, -2, 2, 2), 5);
            return;
        }
        case PE_IndicatorRadioButton: {
            const bool on = option->state & State_On;
            const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
            const double r = box.width() / 2;
            if (on && enabled)
                panel(painter, box, VelmoColor::accent.resolve(), VelmoColor::accent.resolve(), r);
            else
                panel(painter, box,
                      enabled ? VelmoColor::surface.resolve() : VelmoColor::surfaceSecondary.resolve(),
                      controlBorder(), r);
            if (on) {
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(Qt::NoPen);
                painter->setBrush(enabled ? onAccent() : VelmoColor::textTertiary.resolve());
                painter->drawEllipse(box.center(), r * 0.36, r * 0.36);
                painter->restore();
            }
            return;
        }
        default:
            break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void VelmoStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == CE_TabBarTabShape) {
        // The selected tab on the accent's tint with an accent edge, so it stands out in both
        // appearances; the others flat, tinted while hovered.
        const bool selected = option->state & State_Selected;
        const QRectF r = QRectF(option->rect).adjusted(1, 2, -1, -2);
        if (selected)
            panel(painter, r, VelmoColor::accentSubtle.resolve(), VelmoColor::accent.resolve());
        else if (option->state & State_MouseOver)
            panel(painter, r, VelmoColor::surfaceSecondary.resolve(), QColor(Qt::transparent));
        // The bar's focus is on its current tab: a ring round the tab, as round a button.
        if (option->state & State_HasFocus) focusRing(painter, r.adjusted(-1, -2, 1, 2));
        return;
    }
    if (element == CE_PushButtonLabel && isDefaultButton(option) && (option->state & State_Enabled)) {
        // Text on the accent fill.
        QStyleOptionButton copy = *qstyleoption_cast<const QStyleOptionButton*>(option);
        copy.palette.setColor(QPalette::ButtonText, onAccent());
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void VelmoStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    if (control == CC_ScrollBar) {
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            drawScrollBar(*bar, painter, widget);
            return;
        }
    }
    if (control == CC_Slider) {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (slider && slider->orientation == Qt::Horizontal) {
            drawHorizontalSlider(*slider, painter, widget);
            return;
        }
    }
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (combo && !combo->editable) {
            const bool enabled = option->state & State_Enabled;
            const bool hovered = option->state & State_MouseOver;
            QColor fill = dark() ? VelmoColor::surfaceSecondary.resolve() : VelmoColor::surface.resolve();
            if (!enabled)
                fill = VelmoColor::surfaceSecondary.resolve();
            else if (hovered || (option->state & State_On))
                fill = mix(fill, VelmoColor::border.resolve(), 0.3);
            panel(painter, option->rect, fill, controlBorder());
            const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
            const double side = 10;
            const QRectF box(arrow.center().x() - side / 2 + 0.5, arrow.center().y() - side / 2 + 0.5, side,
                             side);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QPainterPath chevron;
            chevron.moveTo(box.left() + 1.5, box.top() + 3.5);
            chevron.lineTo(box.center().x(), box.bottom() - 2.5);
            chevron.lineTo(box.right() - 1.5, box.top() + 3.5);
            painter->setPen(
                QPen(enabled ? VelmoColor::textSecondary.resolve() : VelmoColor::textTertiary.resolve(), 1.6,
                     Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPath(chevron);
            painter->restore();
            if (option->state & State_HasFocus) focusRing(painter, option->rect);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void VelmoStyle::drawScrollBar(const QStyleOptionSlider& bar, QPainter* painter,
                               const QWidget* widget) const {
    const QRectF r = bar.rect;
    const bool horizontal = bar.orientation == Qt::Horizontal;
    painter->save();
    // The track, set off from the content by a hairline on the side that faces it.
    painter->fillRect(r, VelmoColor::scrollBarTrack.resolve());
    const double line = hairlineWidth(*painter);
    painter->fillRect(
        horizontal ? QRectF(r.left(), r.top(), r.width(), line) : QRectF(r.left(), r.top(), line, r.height()),
        VelmoColor::border.resolve());
    if (bar.maximum > bar.minimum && (bar.state & State_Enabled)) {
        const bool onHandle = bar.activeSubControls & SC_ScrollBarSlider;
        const bool active = onHandle && (bar.state & (State_MouseOver | State_Sunken));
        const QRectF handle =
            QRectF(subControlRect(CC_ScrollBar, &bar, SC_ScrollBarSlider, widget)).adjusted(3, 3, -3, -3);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(
            capsule(handle),
            (active ? VelmoColor::scrollBarHandleActive : VelmoColor::scrollBarHandle).resolve());
    }
    painter->restore();
}

void VelmoStyle::drawHorizontalSlider(const QStyleOptionSlider& slider, QPainter* painter,
                                      const QWidget* widget) const {
    const bool enabled = slider.state & State_Enabled;
    const QRect groove = subControlRect(CC_Slider, &slider, SC_SliderGroove, widget);
    const QRect handle = subControlRect(CC_Slider, &slider, SC_SliderHandle, widget);
    const QColor track = enabled ? VelmoColor::controlTrack.resolve() : VelmoColor::border.resolve();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // A 4 px track; the part before the handle in the accent.
    const QRectF line(groove.left() + 2, groove.center().y() - 1.5, groove.width() - 4, 4);
    painter->fillPath(capsule(line), track);
    if (enabled) {
        const QRectF filled(line.left(), line.top(), std::max(0.0, handle.center().x() - line.left()), 4);
        painter->fillPath(capsule(filled), VelmoColor::accent.resolve());
    }

    // Tick marks in the track's colour, one per interval, centred under the handle's positions.
    if (slider.tickPosition != QSlider::NoTicks && (slider.subControls & SC_SliderTickmarks)) {
        const int interval = slider.tickInterval > 0 ? slider.tickInterval : std::max(1, slider.pageStep);
        const int available = groove.width() - handle.width();
        const double tick = kSliderTicks;
        painter->setPen(QPen(track, 1.0));
        for (int v = slider.minimum; v <= slider.maximum; v += interval) {
            const double x =
                groove.left() + handle.width() / 2.0 + 0.5 +
                sliderPositionFromValue(slider.minimum, slider.maximum, v, available, slider.upsideDown);
            if (slider.tickPosition & QSlider::TicksAbove)
                painter->drawLine(QPointF(x, slider.rect.top() + 1),
                                  QPointF(x, slider.rect.top() + 1 + tick));
            if (slider.tickPosition & QSlider::TicksBelow)
                painter->drawLine(QPointF(x, slider.rect.bottom() - tick), QPointF(x, slider.rect.bottom()));
        }
    }

    // The handle: a white knob with an edge in the track's colour.
    const double side = std::min(handle.width(), handle.height()) - 2;
    const QRectF knob(handle.center().x() - side / 2 + 0.5, handle.center().y() - side / 2 + 0.5, side, side);
    painter->setPen(QPen(track, 1.0));
    painter->setBrush(enabled ? QColor(Qt::white) : VelmoColor::surfaceSecondary.resolve());
    painter->drawEllipse(knob);
    if (slider.state & State_HasFocus) {
        painter->setPen(QPen(VelmoColor::accent.withOpacity(0.55), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(knob.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
    painter->restore();
}

}  // namespace velmo::ui
