#pragma once

#include "app/MarkdownText.h"
#include "ui/theme/VelmoColor.h"

#include <QString>
#include <QWidget>

class QFont;
class QLabel;

namespace velmo::ui {

// The document view of the Docs screen: one widget per block of the document, in a column 12
// pixels apart. Headings of level 1 or less take no space; level 2 has an accent bar; deeper
// levels share one look. Paragraph, bullet, heading and body-cell texts get the inline conversion.
class MarkdownText final : public QWidget {
public:
    explicit MarkdownText(QString markdown, QWidget* parent = nullptr);

    const QString& markdown() const { return m_markdown; }

    // The widget of one block (nothing for a heading of level 1 or less).
    QWidget* render(const app::MarkdownText::Block& block);
    QWidget* heading(std::int64_t level, const QString& text);

    // The inline Markdown of a block text as rich text: code spans in a fixed-pitch font on a tint,
    // strong and emphasis, links in the accent colour; white space and line feeds kept. Markup that
    // is not closed (a stray backtick, a "](" without ")") shows as typed, the rest styled.
    static QString attributed(const QString& text);

    // A word-wrapped label showing `attributed(text)` in `font` and the primary text colour, with
    // `extraLineSpacing` pixels between lines; links open in the browser.
    static QLabel* styledLabel(const QString& text, const QFont& font, double extraLineSpacing,
                               QWidget* parent);
    static void setTextColor(QLabel* label, const DynamicColor& color);
    // The CSS line height, in percent of the font's line spacing, that adds `extra` pixels per line.
    static int lineHeightPercent(const QFont& font, double extra);

private:
    QString m_markdown;
};

}  // namespace velmo::ui
