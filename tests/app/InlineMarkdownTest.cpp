#include "app/InlineMarkdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::app {
namespace {

// The runs as one readable text: each run's text wrapped in its styles (code `x`, strong **x**,
// emphasis *x*, link [x](dest)), runs separated by "|". Nothing when the parse failed.
std::string describe(const QString& text) {
    auto runs = InlineMarkdown::parse(text);
    if (!runs) return "<failed>";
    std::string out;
    for (const InlineRun& run : *runs) {
        std::string t = run.text.toStdString();
        if (run.code) t = "`" + t + "`";
        if (run.emphasis) t = "*" + t + "*";
        if (run.strong) t = "**" + t + "**";
        if (!run.link.isEmpty()) t = "[" + t + "](" + run.link.toStdString() + ")";
        if (!out.empty()) out += "|";
        out += t;
    }
    return out;
}

TEST(InlineMarkdownTest, Cases) {
    struct Case {
        const char* text;
        const char* runs;
    };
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
        // Malformed: the caller shows the text unchanged.
        {"a `code with no end", "<failed>"},
        {"``a`", "<failed>"},
        {"[link](https://example.com", "<failed>"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(QString::fromUtf8(c.text)), c.runs) << c.text;
}

}  // namespace
}  // namespace velmo::app
