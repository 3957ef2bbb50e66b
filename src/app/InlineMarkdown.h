#pragma once

#include <QString>

#include <optional>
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
// links [text](destination) and autolinks <https://...>, and backslash escapes of ASCII
// punctuation. White space is kept as written, line feeds included. Block-level markers (a "1." or
// "> " at the start) are ordinary text.
//
// Markup that is not closed where the syntax requires it is malformed, and parsing fails: a code
// span whose backticks are never matched, or a link whose "](" has no closing ")". An emphasis
// marker without a partner is ordinary text.
class InlineMarkdown final {
public:
    // The runs of `text` in order, adjacent runs of the same style merged; nothing when malformed.
    static std::optional<std::vector<InlineRun>> parse(const QString& text);
};

}  // namespace velmo::app
