#include "ui/playground/PlaygroundPromptEditor.h"

#include "ui/theme/Appearance.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QPainter>
#include <QTextDocument>

namespace velmo::ui {

PlaygroundPromptEditor::PlaygroundPromptEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(VelmoFont::monospaced(12.5));
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(8);
    viewport()->setAutoFillBackground(false);
    applyColors();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this,
            &PlaygroundPromptEditor::applyColors);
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
