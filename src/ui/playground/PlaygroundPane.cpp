/*
 * Lays out a caption row (title and copy button) over a read-only monospaced text view, inset on a
 * rounded surface that the pane paints itself. The pane keeps its own copy of the text in m_text;
 * setText and append update both that copy and the view, then textChanged hands the whole text to
 * the copy button and shows the button only while the text is non-empty. Colours are re-applied on
 * each appearance change.
 */
#include "ui/playground/PlaygroundPane.h"

#include "ui/components/CopyButton.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

constexpr double kCornerRadius = 10;
// The text sits 8 from the surface's edge: 4 around the text view (so its scroll bar stays clear
// of the rounded border) and 4 of document margin inside it.
constexpr int kBodyInset = 4;
constexpr double kDocumentMargin = 4;

}  // namespace

PlaygroundPane::PlaygroundPane(const QString& title, const QString& placeholder, QWidget* parent)
    : QWidget(parent),
      m_caption(TokenLabel::caption(title, this)),
      m_copy(new CopyButton(QString(), this)),
      m_body(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(4);
    auto* caption = new QHBoxLayout;
    caption->setContentsMargins(0, 0, 0, 0);
    caption->addWidget(m_caption);
    caption->addStretch(1);
    caption->addWidget(m_copy);
    layout->addLayout(caption);
    auto* surface = new QVBoxLayout;
    surface->setContentsMargins(kBodyInset, kBodyInset, kBodyInset, kBodyInset);
    surface->addWidget(m_body);
    layout->addLayout(surface, 1);

    m_copy->setObjectName(QStringLiteral("copyButton"));
    // Hidden from the start because the text is empty; textChanged shows it once text arrives.
    m_copy->setVisible(false);
    m_body->setObjectName(QStringLiteral("body"));
    // Keeps the caption row as high with or without the copy button.
    m_caption->setMinimumHeight(m_copy->sizeHint().height());

    m_body->setReadOnly(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setFont(VelmoFont::monospaced(11.5));
    m_body->setAccessibleName(title);
    // setPlaceholder also sets the accessible description, so screen readers hear the placeholder.
    setPlaceholder(placeholder);
    m_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaking anywhere when a word is too long, together with the scroll bar turned off below,
    // means long tokens wrap instead of needing horizontal scrolling.
    m_body->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->document()->setDocumentMargin(kDocumentMargin);
    // With a transparent viewport and, in applyColors, a transparent Base colour, the surface
    // painted in paintEvent shows through behind the text.
    m_body->viewport()->setAutoFillBackground(false);
    applyColors();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this, &PlaygroundPane::applyColors);
}

void PlaygroundPane::setText(const QString& text) {
    // Setting the same text returns early, so there is no relayout and no scroll reset.
    if (text == m_text) return;
    m_text = text;
    m_body->setPlainText(text);
    textChanged();
}

void PlaygroundPane::append(const QString& more) {
    if (more.isEmpty()) return;
    m_text += more;
    // Inserting at the end lays out only the paragraphs it touches; the view follows the end
    // unless the user has scrolled up to read.
    QScrollBar* bar = m_body->verticalScrollBar();
    // Measured before inserting, because the insertion raises the maximum: at value 400 equal to
    // maximum 400, adding text that makes the maximum 460 sets the value to 460; at value 200 it
    // stays at 200.
    const bool following = bar->value() == bar->maximum();
    // This cursor is separate from the view's own cursor, so the user's selection is not moved by
    // the insertion.
    QTextCursor cursor(m_body->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(more);
    if (following) bar->setValue(bar->maximum());
    textChanged();
}

QString PlaygroundPane::placeholder() const {
    return m_body->placeholderText();
}

void PlaygroundPane::setPlaceholder(const QString& placeholder) {
    m_body->setPlaceholderText(placeholder);
    m_body->setAccessibleDescription(placeholder);
}

void PlaygroundPane::textChanged() {
    m_copy->setValue(m_text);
    m_copy->setVisible(!m_text.isEmpty());
}

void PlaygroundPane::applyColors() {
    QPalette p = m_body->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, VelmoColor::textPrimary.resolve());
    p.setColor(QPalette::PlaceholderText, VelmoColor::textTertiary.resolve());
    m_body->setPalette(p);
    update();
}

void PlaygroundPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The surface behind the text, with its border drawn inside the edge.
    const QRectF rect = QRectF(m_body->geometry().adjusted(-kBodyInset, -kBodyInset, kBodyInset, kBodyInset));
    const QPainterPath shape = continuousRoundedRect(rect, kCornerRadius);
    painter.fillPath(shape, VelmoColor::surface.resolve());
    QPen pen(VelmoColor::border.resolve(), 0.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 0.5 pen is stroked centred on the path, so insetting by 0.25 puts the stroke's outer edge
    // exactly on the filled shape's edge.
    painter.drawPath(continuousRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius));
}

}  // namespace velmo::ui
