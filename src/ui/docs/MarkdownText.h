#pragma once

#include "app/MarkdownDocument.h"

#include <QString>
#include <QWidget>

namespace velmo::ui {

// The document view of the Docs screen: one widget per block of the document, in a column 12
// pixels apart. Headings of level 1 or less take no space; level 2 has an accent bar; deeper
// levels share one look. Paragraph, bullet, heading and body-cell texts get the inline conversion.
class MarkdownText final : public QWidget {
public:
    explicit MarkdownText(QString markdown, QWidget* parent = nullptr);

    const QString& markdown() const { return m_markdown; }

    // The widget of one block (nothing for a heading of level 1 or less).
    QWidget* render(const app::MarkdownDocument::Block& block);
    QWidget* heading(std::int64_t level, const QString& text);

private:
    QString m_markdown;
};

}  // namespace velmo::ui
