#include "ui/components/WrappedText.h"

#include "ui/theme/Appearance.h"

#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmo::ui {

WrappedText::WrappedText(const QFont& font, DynamicColor color, Selection selection, QWidget* parent)
    : QTextEdit(parent), m_color(color) {
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (selection == Selection::mouseAndKeys) {
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::ClickFocus);
    }
    setFont(font);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    applyColor();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this, [this] { applyColor(); });
    // A new text or text size asks the layout for the height anew.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
}

int WrappedText::heightForWidth(int width) const {
    return m_wrapped.height(*this, width);
}

int WrappedText::Measure::height(const WrappedText& text, int width) {
    const int revision = text.document()->revision();
    if (width != m_width || revision != m_revision) {
        // Measured on a copy: the shown document keeps the layout of the width it has now.
        const std::unique_ptr<QTextDocument> measured(text.document()->clone());
        measured->setDefaultFont(text.font());
        const int frame = text.frameWidth() * 2;
        measured->setTextWidth(width >= QWIDGETSIZE_MAX ? -1 : std::max(0, width - frame));
        m_width = width;
        m_revision = revision;
        m_height = static_cast<int>(std::ceil(measured->size().height())) + frame;
    }
    return m_height;
}

QSize WrappedText::sizeHint() const {
    return {QTextEdit::sizeHint().width(), heightForWidth(width())};
}

QSize WrappedText::minimumSizeHint() const {
    // Its lines as they break without wrapping: the height the layout gives at the width it gives
    // comes from heightForWidth(), not from the width this text had last.
    return {0, m_unwrapped.height(*this, QWIDGETSIZE_MAX)};
}

void WrappedText::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_wrapped = {};  // measured in the old font
        m_unwrapped = {};
        updateGeometry();
    }
}

void WrappedText::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void WrappedText::applyColor() {
    QPalette p = palette();
    p.setColor(QPalette::Text, m_color.resolve());
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

}  // namespace velmo::ui
