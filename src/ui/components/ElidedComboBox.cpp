/*
 * Paints the current choice shortened to the room the style gives its label, with ElidedText doing
 * the fitting, so the painted text, shownText() and the tooltip agree. paintEvent draws the frame
 * as the style does and then the label with the shortened text. event() answers tooltip requests
 * with the whole choice, and only while it is shortened, unless a tooltip was set on the widget.
 */
#include "ui/components/ElidedComboBox.h"

#include "ui/components/ElidedText.h"

#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace velmo::ui {

namespace {

// The room the style gives the shown choice (the edit field, less the icon and the label's inset).
int labelRoom(const QComboBox& combo, const QStyleOptionComboBox& option) {
    QRect field =
        combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    // The icon's width plus 4 px comes off the left: a 120 px field with a 16 px icon leaves 100
    // px, less 2, so 98 px of room.
    if (!option.currentIcon.isNull()) field.setLeft(field.left() + option.iconSize.width() + 4);
    return std::max(0, field.width() - 2);
}

}  // namespace

ElidedComboBox::ElidedComboBox(Qt::TextElideMode mode, QWidget* parent) : QComboBox(parent), m_mode(mode) {}

QString ElidedComboBox::shownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return ElidedText(option.currentText, font(), labelRoom(*this, option), m_mode).shown();
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
    // As QComboBox paints itself, with the choice shortened.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // With no current item the placeholder is painted instead, in the placeholder colour, and it
    // is shortened like any choice.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    option.currentText = ElidedText(option.currentText, font(), labelRoom(*this, option), m_mode).shown();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool ElidedComboBox::event(QEvent* event) {
    // A tooltip set on the widget wins and goes to QComboBox; returning true marks the request as
    // answered.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        ElidedText(option.currentText, font(), labelRoom(*this, option), m_mode)
            .showToolTip(*static_cast<QHelpEvent*>(event), this);
        return true;
    }
    return QComboBox::event(event);
}

}  // namespace velmo::ui
