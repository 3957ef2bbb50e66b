/*
 * Checks MarkdownDocument, which reads a small Markdown subset into a flat list of heading,
 * paragraph, bullet, table, code and rule blocks for the Docs screen. describe renders each block
 * as a short tag, so describeAll can compare a whole document with an expected list in one
 * assertion. RulesInOrder runs a table of named cases through it, and CellSplitting checks the
 * table-row splitter on its own. The last test reads the project's API reference and checks that
 * its tables and fences come out whole.
 */
#include "app/MarkdownDocument.h"
#include "core/text/Concat.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::app {
namespace {

// One block as a short readable text, so a failing case shows the whole list:
// h<level>[text], code[text], table[a,b|c,d|...] (header first), p[text], b[text], rule.
std::string describe(const MarkdownDocument::Block& block) {
    using Kind = MarkdownDocument::Block::Kind;
    auto joined = [](const QStringList& cells) { return cells.join(u',').toStdString(); };
    switch (block.kind) {
        case Kind::heading:
            return velmo::core::text::concat(
                {"h", std::to_string(block.level), "[", block.text.toStdString(), "]"});
        case Kind::code:
            return "code[" + block.text.toStdString() + "]";
        case Kind::table: {
            std::string out = "table[" + joined(block.header);
            // Rows follow the header, each after a bar, so a table with only a header renders as
            // table[a,b].
            for (const QStringList& row : block.rows) out.append("|").append(joined(row));
            return out + "]";
        }
        case Kind::paragraph:
            return "p[" + block.text.toStdString() + "]";
        case Kind::bullet:
            return "b[" + block.text.toStdString() + "]";
        case Kind::rule:
            return "rule";
    }
    // Reached only when kind holds no listed enumerator; it keeps every path returning a value.
    return "?";
}

std::vector<std::string> describeAll(const QString& markdown) {
    std::vector<std::string> out;
    for (const auto& block : MarkdownDocument(markdown).blocks()) out.push_back(describe(block));
    return out;
}

// One named input and the tags it must produce, in order; the name is printed when a case fails.
struct ReaderCase {
    const char* name;
    const char* markdown;
    std::vector<std::string> blocks;
};

TEST(MarkdownDocument, RulesInOrder) {
    // Traced through the first case: "## Auth" gives h2; the next two plain lines join into one
    // paragraph that keeps its line feed; "- one" with its indented "two" becomes one bullet
    // joined by a space; header, separator and one row make a table; the last line is a rule.
    // Further cases show that a table needs a second line, skipped whatever it holds, so a lone
    // header yields nothing. They also show that an unclosed fence drops its contents and an
    // indented marker stays paragraph text.
    const std::vector<ReaderCase> cases = {
        {"worked example",
         "## Auth\nSend the key\nas a bearer token.\n- one\n  two\n\n| Name | Type |\n|---|---|\n"
         "| model | string |\n---",
         {"h2[Auth]", "p[Send the key\nas a bearer token.]", "b[one two]", "table[Name,Type|model,string]",
          "rule"}},
        {"empty text", "", {}},
        {"blank lines only", "\n  \n\t\n", {}},
        {"final line feed changes nothing", "para\n", {"p[para]"}},
        // Paragraphs
        {"paragraph keeps its spaces", "  lead\ntrail  \n", {"p[  lead\ntrail  ]"}},
        {"tab-and-space line splits paragraphs", "one\n \t \ntwo", {"p[one]", "p[two]"}},
        {"no-break and ideographic spaces are blank", "one\n\u00a0\u3000\ntwo", {"p[one]", "p[two]"}},
        {"syntax outside the subset is text",
         "1. first\n* star\n> quote\n===",
         {"p[1. first\n* star\n> quote\n===]"}},
        // Headings
        {"heading with space", "# Title", {"h1[Title]"}},
        {"heading without space, trailing spaces", "#Title   ", {"h1[Title]"}},
        {"marks only", "###", {"h3[]"}},
        {"marks and spaces", "##   ", {"h2[]"}},
        {"second mark after a space is text", "# # word", {"h1[# word]"}},
        {"deep heading", "###### six", {"h6[six]"}},
        {"heading trims Unicode spaces", "##\u2003Wide\u00a0\t", {"h2[Wide]"}},
        {"indented mark is a paragraph", " # not", {"p[ # not]"}},
        {"heading ends a paragraph", "text\n## H\nmore", {"p[text]", "h2[H]", "p[more]"}},
        // Rules and bullets
        {"three hyphens", "---", {"rule"}},
        {"more hyphens and text", "-----\n--- x", {"rule", "rule"}},
        {"setext underline is a rule", "Title\n---", {"p[Title]", "rule"}},
        {"hyphen then text is a paragraph", "-x\n-", {"p[-x\n-]"}},
        {"empty bullet", "- ", {"b[]"}},
        {"bullet text untrimmed", "-   spaced  ", {"b[  spaced  ]"}},
        {"two continuations", "- a\n  b\n  c", {"b[a b c]"}},
        {"blank line keeps the continuation", "- a\n\n  b", {"b[a b]"}},
        {"three spaces continue, trimmed", "- a\n   b  ", {"b[a b]"}},
        {"tab indent is a paragraph", "- a\n\tb", {"b[a]", "p[\tb]"}},
        {"indent after heading is a paragraph", "## H\n  x", {"h2[H]", "p[  x]"}},
        {"indent after paragraph is a paragraph", "p\n  x", {"p[p\n  x]"}},
        {"indent after a bullet's paragraph stays paragraph", "- a\np\n  x", {"b[a]", "p[p\n  x]"}},
        {"spaces-only line is blank, not continuation", "- a\n    \nb", {"b[a]", "p[b]"}},
        {"consecutive bullets", "- a\n- b", {"b[a]", "b[b]"}},
        // Tables
        {"header and separator only", "| a | b |\n|---|---|", {"table[a,b]"}},
        {"header alone vanishes", "| a | b |", {}},
        {"second line skipped whatever it is", "| a | b |\n| c | d |", {"table[a,b]"}},
        {"ragged rows kept", "|h|\n|-|\n| 1 | 2 |\n|3|", {"table[h|1,2|3]"}},
        {"table closed by paragraph", "|a|\n|-|\n|b|\ntext", {"table[a|b]", "p[text]"}},
        {"table closed by heading", "|a|\n|-|\n# H", {"table[a]", "h1[H]"}},
        {"table closed by fence", "|a|\n|-|\n```\nx\n```", {"table[a]", "code[x]"}},
        {"table line ends a paragraph", "p\n|a|\n|-|", {"p[p]", "table[a]"}},
        {"lone bar is a table line", "|\n|", {"table[]"}},
        {"indented bar is a paragraph", " | a |", {"p[ | a |]"}},
        {"blank line splits tables", "|a|\n\n|b|", {}},
        // Code fences
        {"fence keeps every line",
         "```\n# h\n| t |\n- b\n---\n\n  x\n```",
         {"code[# h\n| t |\n- b\n---\n\n  x]"}},
        {"empty fence", "```\n```", {"code[]"}},
        {"language name dropped, closing with name", "```json\n{}\n```json", {"code[{}]"}},
        {"fence ends a paragraph", "p\n```\nc\n```\nq", {"p[p]", "code[c]", "p[q]"}},
        {"unclosed fence dropped", "# A\n```\nlost\n## B", {"h1[A]"}},
        {"indented fence is text", " ```\nx", {"p[ ```\nx]"}},
    };
    for (const ReaderCase& c : cases) {
        EXPECT_EQ(describeAll(QString::fromUtf8(c.markdown)), c.blocks) << c.name;
    }
}

TEST(MarkdownDocument, CellSplitting) {
    struct CellCase {
        const char* line;
        QStringList cells;
    };
    // Going by these cases, runs of bars and spaces are stripped from both ends, the rest splits
    // at space-bar-space, and each cell is then trimmed; "| a |  | b |" becomes "a |  | b", which
    // splits into a, an empty cell and b.
    const std::vector<CellCase> cases = {
        {"| a | b |", {"a", "b"}},
        {"|| a |  | ", {"a"}},
        {"| a |  | b |", {"a", "", "b"}},    // two spaces between the middle bars: empty middle cell
        {"| a | | b |", {"a", "| b"}},       // separators never overlap
        {"| a|b |", {"a|b"}},                // a bare bar does not separate
        {"|||", {""}},                       // bars and spaces only: one empty cell
        {"| \tx\t |", {"x"}},                // tabs survive the end strip, then the trim
        {"| `a | b` |", {"`a", "b`"}},       // inline code gets no protection
        {"| a\u00a0| b |", {"a\u00a0| b"}},  // a no-break space is not a separator
    };
    for (const CellCase& c : cases) {
        EXPECT_EQ(MarkdownDocument::cells(QString::fromUtf8(c.line)), c.cells) << c.line;
    }
}

// The API reference as the Docs screen reads it: every table row has as many cells as its header
// (an empty cell written "| |" would merge with its neighbour), and no fence is left open.
TEST(MarkdownDocument, TheAPIReferenceReadsCleanly) {
    // The reference is found two folders above the test data directory fixed at build time.
    const std::string text = test::readAll(VELMO_TEST_DATA_DIR "/../../docs/API.md");
    ASSERT_FALSE(text.empty());
    const auto blocks = MarkdownDocument(QString::fromStdString(text)).blocks();
    int fences = 0;
    for (const auto& block : blocks) {
        if (block.kind == MarkdownDocument::Block::Kind::code) ++fences;
        if (block.kind != MarkdownDocument::Block::Kind::table) continue;
        for (const QStringList& row : block.rows)
            EXPECT_EQ(row.size(), block.header.size()) << row.join(u',').toStdString();
    }
    int fenceLines = 0;
    // Counts every run of three backticks that starts the text or follows a line feed. Each code
    // block uses two such lines, so an open fence, whose content the reader drops, leaves the
    // counts unequal.
    for (std::size_t at = text.find("```"); at != std::string::npos; at = text.find("```", at + 3))
        if (at == 0 || text[at - 1] == '\n') ++fenceLines;
    EXPECT_EQ(fences * 2, fenceLines) << "a fence is left open";
}

}  // namespace
}  // namespace velmo::app
