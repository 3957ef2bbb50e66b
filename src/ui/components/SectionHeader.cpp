/*
 * Builds a header from a title label over a subtitle label in a zero-margin column. The subtitle
 * label always exists; an absent subtitle is a hidden label, and subtitle() reads that hidden
 * state back as nullopt, so text and visibility must change together.
 */
#include "ui/components/SectionHeader.h"

#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QVBoxLayout>

namespace velmo::ui {

SectionHeader::SectionHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent) {
    m_title = new TokenLabel(title, VelmoFont::title(), VelmoColor::textPrimary, this);
    m_subtitle =
        new TokenLabel(subtitle.value_or(QString()), VelmoFont::system(13), VelmoColor::textSecondary, this);
    m_subtitle->setVisible(subtitle.has_value());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString SectionHeader::title() const {
    return m_title->text();
}

std::optional<QString> SectionHeader::subtitle() const {
    // isHidden, not isVisible, so the answer holds before the header itself is shown.
    if (m_subtitle->isHidden()) return std::nullopt;
    return m_subtitle->text();
}

void SectionHeader::setSubtitle(const std::optional<QString>& subtitle) {
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
}

}  // namespace velmo::ui
