#pragma once

#include <QString>

#include <vector>

namespace velmo::app {

// One piece of text with the inline styles that apply to it.
struct InlineRun {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link;  // destination of a link; empty when the run is not part of one

    bool operator==(const InlineRun&) const = default;
};

// The inline Markdown of one block text: code spans, strong emphasis (** or __), emphasis (* or _),
// both at once (*** or ___), links [text](destination) and autolinks <https://...>, and backslash
// escapes of ASCII punctuation. White space is kept as written, line feeds included. Block-level
// markers (a "1." or "> " at the start) are ordinary text.
//
// Every text parses: markup that is not closed where the syntax requires it is ordinary text and
// the rest is styled as usual. A backtick run that no run of the same length closes, a "](" with
// no ")" after it and an emphasis marker without a partner are kept as typed.
class InlineMarkdown final {
public:
    // The runs of `text` in order, adjacent runs of the same style merged.
    static std::vector<InlineRun> parse(const QString& text);
};

}  // namespace velmo::app
