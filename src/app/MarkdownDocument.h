#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmo::app {

// The small Markdown reader behind the Docs screen. It looks at whole lines only, one after
// another, with a fixed list of prefix rules (fences, tables, headings, rules, bullets, blank
// lines, bullet continuations, paragraphs) tried in order: no nesting, no lookahead, no
// backtracking. Anything outside that subset is ordinary paragraph text, so no input fails.
// Inline markup stays in the block texts; the renderer converts it.
class MarkdownDocument final {
public:
    struct Block {
        enum class Kind { heading, code, table, paragraph, bullet, rule };
        Kind kind = Kind::paragraph;
        std::int64_t level = 0;         // heading: the number of opening "#" (at least 1)
        QString text;                   // heading, code, paragraph, bullet
        QStringList header;             // table: the cells of its first line
        std::vector<QStringList> rows;  // table: the cells of its third and later lines

        static Block heading(std::int64_t level, QString text);
        static Block code(QString text);
        static Block table(QStringList header, std::vector<QStringList> rows);
        static Block paragraph(QString text);
        static Block bullet(QString text);
        static Block rule();
        bool operator==(const Block&) const = default;
    };

    explicit MarkdownDocument(QString markdown) : m_markdown(std::move(markdown)) {}

    const QString& markdown() const { return m_markdown; }
    // The blocks of the document in order, parsed afresh at every call; possibly empty.
    std::vector<Block> blocks() const;

    // Splits one table line into its cells: "|" and U+0020 are stripped from both ends, the rest
    // is split at each non-overlapping " | " from the left, and each piece is trimmed.
    static QStringList cells(const QString& line);
    // Removes horizontal white space (Unicode space separators and the tab, never line breaks)
    // from both ends.
    static QString trimmed(const QString& text);

private:
    QString m_markdown;
};

}  // namespace velmo::app
