/*
 * Builds a centred column of stretch, symbol, title, the wrapping message row and stretch, so the
 * three items sit in the vertical middle of whatever space the expanding widget is given. The
 * accessors read back the symbol's name and the two labels' texts.
 */
#include "ui/components/EmptyState.h"

#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmo::ui {

EmptyState::EmptyState(const QString& systemImage, const QString& title, const QString& message,
                       QWidget* parent)
    : QWidget(parent) {
    m_symbol = new SymbolView(systemImage, 28, VelmoColor::textTertiary, SymbolWeight::light, this);
    m_title = new TokenLabel(title, VelmoFont::heading(), VelmoColor::textPrimary, this);
    m_title->setAlignment(Qt::AlignHCenter);
    m_message = new TokenLabel(message, VelmoFont::system(13), VelmoColor::textSecondary, this);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setMaximumWidth(kMessageWidth);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    // Centred by stretches rather than by alignment, so the label keeps its height-for-width and
    // shows every wrapped line.
    auto* messageRow = new QHBoxLayout();
    messageRow->addStretch(1);
    // A stretch factor of 100 against 1 on each side gives the message nearly all the row's width
    // up to kMessageWidth; in a wider pane the rest splits evenly, keeping it centred.
    messageRow->addWidget(m_message, 100);
    messageRow->addStretch(1);
    column->addLayout(messageRow);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QString EmptyState::systemImage() const {
    return m_symbol->name();
}
QString EmptyState::title() const {
    return m_title->text();
}
QString EmptyState::message() const {
    return m_message->text();
}

}  // namespace velmo::ui
