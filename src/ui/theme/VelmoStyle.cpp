#include "ui/theme/VelmoStyle.h"

#include "ui/icons/SystemSymbol.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace velmo::ui {

namespace {

constexpr double kRadius = 6;
constexpr int kControlHeight = 28;  // buttons, fields and pickers line up in a form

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

// Marks and text on an accent fill: white on the deep light-mode accent, the window's near-black on
// the bright dark-mode one (white there would fall below a readable contrast).
QColor onAccent() {
    return dark() ? VelmoColor::background.resolve() : QColor(Qt::white);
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

}  // namespace

VelmoStyle::VelmoStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void VelmoStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget))
        widget->setAttribute(Qt::WA_Hover, true);
    if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->hasFrame())
        field->setTextMargins(4, 0, 4, 0);
}

void VelmoStyle::unpolish(QWidget* widget) {
    if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->hasFrame())
        field->setTextMargins(0, 0, 0, 0);
    QProxyStyle::unpolish(widget);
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
        default:
            return s;
    }
}

int VelmoStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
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
            return;
        }
        case PE_FrameDefaultButton:
        case PE_FrameButtonBevel:
            return;
        case PE_FrameFocusRect:
            if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget))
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
                paintSystemSymbol(*painter, u"checkmark", box.adjusted(2, 2, -2, -2), mark,
                                  SymbolWeight::bold);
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

}  // namespace velmo::ui
