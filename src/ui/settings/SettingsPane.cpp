#include "ui/settings/SettingsPane.h"

#include "ui/components/SwitchToggle.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// Captions and other wrapping texts wrap at this width, whatever their text.
constexpr int kCaptionWidth = 460;

// The text beside a switch: a click on it flips the switch, as on a check box's label.
class SwitchText final : public TokenLabel {
public:
    SwitchText(const QString& text, SwitchToggle* toggle, QWidget* parent)
        : TokenLabel(text, VelmoFont::system(13), VelmoColor::textPrimary, parent), m_toggle(toggle) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_toggle->isEnabled())
            m_toggle->click();
    }

private:
    SwitchToggle* m_toggle;
};

}  // namespace

SettingsPane::SettingsPane(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    m_outer = outer;
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(12);  // the form's row spacing, above a banner
    m_form = new QFormLayout();
    m_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    m_form->setHorizontalSpacing(10);
    m_form->setVerticalSpacing(12);
    outer->addLayout(m_form);
    outer->addStretch(1);
}

void SettingsPane::addRow(const QString& label, QWidget* field) {
    auto* text = new TokenLabel(label, VelmoFont::system(13), VelmoColor::textPrimary, this);
    text->setBuddy(field);  // the field is read under its label's name unless it has its own
    m_form->addRow(text, field);
}

void SettingsPane::addRow(QWidget* label, QWidget* field) {
    m_form->addRow(label, field);
}

void SettingsPane::addRow(QWidget* widget) {
    m_form->addRow(QString(), widget);
}

void SettingsPane::addWrappingRow(QWidget* widget) {
    widget->setFixedWidth(kCaptionWidth);
    addRow(widget);
}

void SettingsPane::addBanner(QWidget* banner) {
    m_outer->insertWidget(m_outer->count() - 1, banner);  // before the stretch
}

SwitchToggle* SettingsPane::addSwitch(const QString& text) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* toggle = new SwitchToggle(row);
    toggle->setAccessibleName(text);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    layout->addWidget(new SwitchText(text, toggle, row), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    addRow(row);
    return toggle;
}

TokenLabel* SettingsPane::addCaption(const QString& text, DynamicColor color) {
    auto* caption = new TokenLabel(text, VelmoFont::caption(), color, this);
    caption->setWordWrap(true);
    addWrappingRow(caption);
    return caption;
}

}  // namespace velmo::ui
