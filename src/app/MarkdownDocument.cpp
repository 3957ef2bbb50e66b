/*
 * Turns the Markdown text into a flat list of blocks, one line at a time, using the Block
 * factories to fill only the fields of each kind. blocks() carries three pieces of state through
 * the walk: the lines of an open paragraph, a run of table lines, and the lines of an open code
 * fence. A paragraph or table is flushed into a block when a line of another kind arrives; a code
 * block is flushed at its closing fence. trimmed() removes surrounding horizontal space from
 * headings, cells and bullet continuations. cells() splits one table line into its cells.
 */
#include "app/MarkdownDocument.h"

#include <optional>

namespace velmo::app {

namespace {

bool isHorizontalSpace(QChar c) {
    // The tab is a control character, not a space separator, so it is named apart; line feed and
    // carriage return are neither, so they stay.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

// Each factory sets only the fields its kind uses; the others keep their defaults, so the
// defaulted operator== compares like blocks cleanly.
MarkdownDocument::Block MarkdownDocument::Block::heading(std::int64_t level, QString text) {
    Block block;
    block.kind = Kind::heading;
    block.level = level;
    block.text = std::move(text);
    return block;
}

MarkdownDocument::Block MarkdownDocument::Block::code(QString text) {
    Block block;
    block.kind = Kind::code;
    block.text = std::move(text);
    return block;
}

MarkdownDocument::Block MarkdownDocument::Block::table(QStringList header, std::vector<QStringList> rows) {
    Block block;
    block.kind = Kind::table;
    block.header = std::move(header);
    block.rows = std::move(rows);
    return block;
}

MarkdownDocument::Block MarkdownDocument::Block::paragraph(QString text) {
    Block block;
    block.kind = Kind::paragraph;
    block.text = std::move(text);
    return block;
}

MarkdownDocument::Block MarkdownDocument::Block::bullet(QString text) {
    Block block;
    block.kind = Kind::bullet;
    block.text = std::move(text);
    return block;
}

MarkdownDocument::Block MarkdownDocument::Block::rule() {
    Block block;
    block.kind = Kind::rule;
    return block;
}

QString MarkdownDocument::trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin])) ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1])) --end;
    // Inner space is kept: "\t a  b " gives "a  b".
    return text.mid(begin, end - begin);
}

QStringList MarkdownDocument::cells(const QString& line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Only the bar and U+0020 are stripped here, not tabs; "| a | b |" leaves the inner text "a |
    // b".
    auto strippable = [](QChar c) { return c == u'|' || c == u' '; };
    while (begin < end && strippable(line[begin])) ++begin;
    while (end > begin && strippable(line[end - 1])) --end;
    const QString inner = line.mid(begin, end - begin);

    QStringList result;
    const QString separator = QStringLiteral(" | ");
    qsizetype from = 0;
    for (;;) {
        // Only " | " with a space on each side separates cells, so "a|b" stays one cell; "a | b"
        // gives ["a", "b"], and a line of only bars gives one empty cell.
        const qsizetype at = inner.indexOf(separator, from);
        if (at < 0) break;
        result.append(trimmed(inner.mid(from, at - from)));
        from = at + separator.size();
    }
    result.append(trimmed(inner.mid(from)));
    return result;
}

std::vector<MarkdownDocument::Block> MarkdownDocument::blocks() const {
    std::vector<Block> blocks;
    QStringList paragraph;
    QStringList table;
    std::optional<QStringList> code;

    auto flushParagraph = [&] {
        if (paragraph.isEmpty()) return;
        blocks.push_back(Block::paragraph(paragraph.join(u'\n')));
        paragraph.clear();
    };
    auto flushTable = [&] {
        // A run of fewer than two lines is dropped whole. The second line is taken to be the
        // separator and is skipped unread; rows start at the third.
        if (table.size() >= 2) {
            std::vector<QStringList> rows;
            for (qsizetype i = 2; i < table.size(); ++i) rows.push_back(cells(table[i]));
            blocks.push_back(Block::table(cells(table[0]), std::move(rows)));
        }
        table.clear();
    };

    const QString fence = QStringLiteral("```");
    // Split keeps empty pieces: a trailing line feed gives a last empty line, an empty text one line.
    const QStringList lines = m_markdown.split(u'\n');
    for (const QString& line : lines) {
        if (code) {
            // Any line starting with the fence closes the block, whatever follows it. An opening
            // line's language tag, as in "```cpp", is dropped the same way.
            if (line.startsWith(fence)) {
                blocks.push_back(Block::code(code->join(u'\n')));
                code.reset();
            } else {
                code->append(line);
            }
            continue;
        }
        if (line.startsWith(fence)) {
            flushParagraph();
            flushTable();
            code.emplace();
            continue;
        }
        // A table line must start with a bar in the first column. Consecutive ones accumulate
        // until a line of another kind flushes them.
        if (line.startsWith(u'|')) {
            flushParagraph();
            table.append(line);
            continue;
        }
        flushTable();
        if (line.startsWith(u'#')) {
            flushParagraph();
            qsizetype level = 0;
            while (level < line.size() && line[level] == u'#') ++level;
            blocks.push_back(Block::heading(level, trimmed(line.mid(level))));
        } else if (line.startsWith(QStringLiteral("---"))) {
            flushParagraph();
            blocks.push_back(Block::rule());
        } else if (line.startsWith(QStringLiteral("- "))) {
            flushParagraph();
            blocks.push_back(Block::bullet(line.mid(2)));
        } else if (trimmed(line).isEmpty()) {
            // A blank line closes only a paragraph. A bullet stays the last block, so an indented
            // line after a blank line still continues it.
            flushParagraph();
        } else if (line.startsWith(QStringLiteral("  ")) && paragraph.isEmpty() && !blocks.empty() &&
                   blocks.back().kind == Block::Kind::bullet) {
            Block& bullet = blocks.back();
            bullet.text = bullet.text + u' ' + trimmed(line);
        } else {
            // Paragraph lines are kept as they are and joined with line feeds when flushed.
            paragraph.append(line);
        }
    }
    // A fence still open at the end is dropped with its lines.
    flushParagraph();
    // A table on the last lines is flushed here, as no later line would end it.
    flushTable();
    return blocks;
}

}  // namespace velmo::app
