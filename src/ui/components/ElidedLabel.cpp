/*
 * Keeps the full text apart from the label's shown text and fits the shown text again through
 * ElidedText whenever the full text, the width, the font or the secret flag changes. The size hint
 * asks for the whole text and the minimum for four ellipsis widths, so layouts can shrink it down
 * to that. A secret label drops its tooltip and accessible name, and when its text is replaced the
 * old full and shown texts go to wipeSecret.
 */
#include "ui/components/ElidedLabel.h"

#include "ui/components/Clipboard.h"
#include "ui/components/ElidedText.h"

#include <QEvent>
#include <QFontMetrics>

#include <utility>

namespace velmo::ui {

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, DynamicColor color, Qt::TextElideMode mode,
                         QWidget* parent)
    : TokenLabel(text, font, color, parent), m_full(text), m_mode(mode) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(m_full);
    refit();
}

void ElidedLabel::setFullText(const QString& text) {
    QString oldFull = std::exchange(m_full, text);
    QString oldShown = this->text();
    if (!m_secret) setAccessibleName(m_full);
    updateGeometry();
    refit();
    // The same text again shares its characters with what is shown now: nothing to wipe.
    if (m_secret && oldFull != m_full) {
        wipeSecret(oldFull);
        // The old shown text is wiped separately only when refit changed it; left unchanged, it is
        // still the label's text.
        if (oldShown != this->text()) wipeSecret(oldShown);
    }
}

void ElidedLabel::setSecret(bool secret) {
    m_secret = secret;
    // A secret is read as it shows (shortened), never whole.
    setAccessibleName(secret ? QString() : m_full);
    if (secret) setTextInteractionFlags(Qt::NoTextInteraction);
    refit();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full) + 2, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) * 4, fm.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    TokenLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    TokenLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refit();  // the text size changed: shorten anew
}

void ElidedLabel::refit() {
    const ElidedText fitted(m_full, font(), contentsRect().width(), m_mode);
    if (fitted.shown() != text()) setText(fitted.shown());
    setToolTip(m_secret ? QString() : fitted.toolTip());
}

}  // namespace velmo::ui
