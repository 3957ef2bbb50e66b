#include "ui/components/StatTile.h"

#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoCard.h"
#include "ui/theme/VelmoFont.h"

#include <QVBoxLayout>

namespace velmo::ui {

StatTile::StatTile(const QString& label, const QString& value, const std::optional<QString>& footnote,
                   DynamicColor valueColor, QWidget* parent)
    : QWidget(parent) {
    m_label = TokenLabel::caption(label, this);
    m_value = new TokenLabel(value, VelmoFont::tileValue(), valueColor, this);
    m_footnote =
        new TokenLabel(footnote.value_or(QString()), VelmoFont::caption(), VelmoColor::textSecondary, this);
    m_footnote->setVisible(footnote.has_value());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    column->addWidget(m_label);
    column->addWidget(m_value);
    column->addWidget(m_footnote);
    column->addStretch(1);
    setMinimumWidth(kMinimumWidth);
    velmoCard(this);
}

QString StatTile::label() const {
    return m_label->text();
}
QString StatTile::value() const {
    return m_value->text();
}

std::optional<QString> StatTile::footnote() const {
    if (m_footnote->isHidden()) return std::nullopt;
    return m_footnote->text();
}

void StatTile::setValue(const QString& value) {
    m_value->setText(value);
}
void StatTile::setValueColor(DynamicColor color) {
    m_value->setTextColor(color);
}

void StatTile::setFootnote(const std::optional<QString>& footnote) {
    m_footnote->setText(footnote.value_or(QString()));
    m_footnote->setVisible(footnote.has_value());
}

}  // namespace velmo::ui
