/*
 * Builds a one-line field from an ElidedLabel showing the display text and a CopyButton holding
 * the value to copy, side by side. setValue keeps the field's value, the label's full text and the
 * button's value in step, and for secret content passes the replaced value to wipeSecret when it
 * differs from the new one.
 */
#include "ui/components/CopyField.h"

#include "ui/components/CopyButton.h"
#include "ui/components/ElidedLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>

#include <utility>

namespace velmo::ui {

CopyField::CopyField(const QString& value, const std::optional<QString>& display, double size,
                     QWidget* parent)
    : CopyField(value, display, size, ClipboardContent::plain, parent) {}

CopyField::CopyField(const QString& value, const std::optional<QString>& display, double size,
                     ClipboardContent content, QWidget* parent)
    : QWidget(parent), m_value(value) {
    m_label = new ElidedLabel(display.value_or(value), VelmoFont::monospaced(size), VelmoColor::textPrimary,
                              Qt::ElideMiddle, this);
    if (content == ClipboardContent::secret)
        m_label->setSecret(true);  // its only way out is the copy button, with the secret hint
    else
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_button = new CopyButton(value, content, this);
    m_button->setObjectName(QStringLiteral("copyButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_label);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the button sits right after the label rather than at
    // the far edge of the row.
    row->addStretch(1);
}

QString CopyField::shownText() const {
    return m_label->fullText();
}

void CopyField::setValue(const QString& value, const std::optional<QString>& display) {
    QString old = std::exchange(m_value, value);
    m_label->setFullText(display.value_or(value));
    m_button->setValue(value);
    // Compared after the exchange: setting the same value again leaves `old` equal to the text now
    // held, so nothing still in use is wiped.
    if (m_button->content() == ClipboardContent::secret && old != m_value) wipeSecret(old);
}

}  // namespace velmo::ui
