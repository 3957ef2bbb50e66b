#include "ui/playground/PlaygroundPromptEditor.h"

#include "ui/theme/Appearance.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QTextDocument>

namespace velmo::ui {

PlaygroundPromptEditor::PlaygroundPromptEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(VelmoFont::monospaced(12.5));
    setFrameShape(QFrame::NoFrame);
    // Tab goes on to the next control, as in every other field: a prompt that took it would hold
    // the keyboard there for good.
    setTabChangesFocus(true);
    document()->setDocumentMargin(8);
    viewport()->setAutoFillBackground(false);
    applyColors();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this,
            &PlaygroundPromptEditor::applyColors);
}

QString PlaygroundPromptEditor::prompt() const {
    // The document keeps a typed U+2028 and U+00A0 as they are; only the separators between its
    // blocks (and the frame marks a plain text document never holds) stand for a line feed.
    QString text = document()->toRawText();
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1) c = u'\n';
    }
    return text;
}

void PlaygroundPromptEditor::keyPressEvent(QKeyEvent* event) {
    // Qt's own Shift+Return inserts U+2028, which would be sent as that character: a line break
    // typed either way is a line feed.
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        textCursor().insertBlock();
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PlaygroundPromptEditor::applyColors() {
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, VelmoColor::textPrimary.resolve());
    setPalette(p);
    viewport()->update();
}

void PlaygroundPromptEditor::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(viewport()->rect()), 10),
                         VelmoColor::surfaceSecondary.resolve());
    }
    QPlainTextEdit::paintEvent(event);
}

}  // namespace velmo::ui
