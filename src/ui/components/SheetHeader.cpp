/*
 * Stacks a title over a Markdown description in the secondary colour, 16 px apart with no outer
 * margins.
 */
#include "ui/components/SheetHeader.h"

#include "ui/components/RichTextLabel.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QVBoxLayout>

namespace velmo::ui {

SheetHeader::SheetHeader(const QString& title, const QString& markdown, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_title = new TokenLabel(title, VelmoFont::title(), VelmoColor::textPrimary, this);
    column->addWidget(m_title);
    m_description = new RichTextLabel(markdown, VelmoFont::system(13), 0, VelmoColor::textSecondary, this);
    // Read, not operated: no Tab stop of its own, as a plain label.
    m_description->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_description->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_description);
}

}  // namespace velmo::ui
