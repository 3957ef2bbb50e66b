/*
 * Checks InlineMarkdown::parse by turning its runs back into a markdown-like string and comparing
 * that with the expected text of each case. The table covers code spans, strong and emphasis with
 * both markers, backslash escapes, links and autolinks, and text that only looks like markup.
 * Markup left open must stay literal while the rest of the text keeps its styles.
 */
#include "app/InlineMarkdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::app {
namespace {

// The runs as one readable text: each run's text wrapped in its styles (code `x`, strong **x**,
// emphasis *x*, link [x](dest)), runs separated by "|".
std::string describe(const QString& text) {
    std::string out;
    for (const InlineRun& run : InlineMarkdown::parse(text)) {
        std::string t = run.text.toStdString();
        // The wrappers nest in a fixed order: code innermost, then emphasis, then strong, then
        // link. So a run that is both strong and emphasised reads ***x***, and a code run inside a
        // link reads [`x`](dest).
        if (run.code) t = "`" + t + "`";
        if (run.emphasis) t = "*" + t + "*";
        if (run.strong) t = "**" + t + "**";
        if (!run.link.isEmpty()) t = "[" + t + "](" + run.link.toStdString() + ")";
        // The bar goes only between runs, so a single run or empty input gets none.
        if (!out.empty()) out += "|";
        out += t;
    }
    return out;
}

TEST(InlineMarkdown, Cases) {
    struct Case {
        const char* text;
        const char* runs;
    };
    // Nested markup splits into several runs, each carrying every style that covers it. For
    // example, bold around code gives three strong runs, and the middle one is also code.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"keeps\nline feeds  and   runs", "keeps\nline feeds  and   runs"},
        {"1. numbered > quote # hash", "1. numbered > quote # hash"},
        {"a `code` b", "a |`code`| b"},
        {"``a ` b``", "`a ` b`"},
        {"` padded `", "`padded`"},
        {"`  `", "`  `"},
        {"`*not em*`", "`*not em*`"},
        {"**strong** and __strong__", "**strong**| and |**strong**"},
        {"*em* and _em_", "*em*| and |*em*"},
        {"**bold `code` here**", "**bold **|**`code`**|** here**"},
        {"**a *b* c**", "**a **|***b***|** c**"},
        {"x_velmo and usage_estimated", "x_velmo and usage_estimated"},
        {"2 * 3 * 4", "2 * 3 * 4"},
        {"a * b*", "a * b*"},
        {"**unclosed", "**unclosed"},
        {"\\*literal\\* and \\`tick", "*literal* and `tick"},
        {"back\\slash \\q", "back\\slash \\q"},
        {"see [the docs](https://example.com/a) now", "see |[the docs](https://example.com/a)| now"},
        {"[`code` link](http://x)", "[`code`](http://x)|[ link](http://x)"},
        {"[not a link] (x)", "[not a link] (x)"},
        {"[a](has space)", "[a](has space)"},
        {"<https://example.com>", "[https://example.com](https://example.com)"},
        {"<div>html</div>", "<div>html</div>"},
        {"***both*** and ___both___", "***both***| and |***both***"},
        // Markup left open is literal; the rest of the text keeps its styles.
        {"a `code with no end", "a `code with no end"},
        {"``a`", "``a`"},
        {"**bold**, a stray ` here", "**bold**|, a stray ` here"},
        {"`code` and a stray `", "`code`| and a stray `"},
        {"*em* [link](https://example.com", "*em*| [link](https://example.com"},
        {"[a](b *c*", "[a](b |*c*"},
        {"**a ` b**", "**a ` b**"},
    };
    // Each failure is tagged with its input text, so the broken case can be found.
    for (const Case& c : cases) EXPECT_EQ(describe(QString::fromUtf8(c.text)), c.runs) << c.text;
}

}  // namespace
}  // namespace velmo::app
