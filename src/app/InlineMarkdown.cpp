#include "app/InlineMarkdown.h"

#include <algorithm>

namespace velmo::app {

namespace {

bool isASCIIPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

bool isSpaceAt(const QString& s, qsizetype i) {
    return i < 0 || i >= s.size() || s[i].isSpace();
}

bool isAlnumAt(const QString& s, qsizetype i) {
    return i >= 0 && i < s.size() && s[i].isLetterOrNumber();
}

qsizetype runLength(const QString& s, qsizetype at, QChar c) {
    qsizetype n = 0;
    while (at + n < s.size() && s[at + n] == c) ++n;
    return n;
}

// Where the code span opened by the `n` backticks at `at` closes (the index of its closing run),
// or -1 when no run of exactly `n` backticks follows.
qsizetype codeSpanClose(const QString& s, qsizetype at, qsizetype n) {
    qsizetype i = at + n;
    while (i < s.size()) {
        if (s[i] != u'`') {
            ++i;
            continue;
        }
        const qsizetype run = runLength(s, i, u'`');
        if (run == n) return i;
        i += run;
    }
    return -1;
}

class Parser {
public:
    explicit Parser(const QString& text) : m_text(text) {}

    std::vector<InlineRun> takeRuns() { return std::move(m_runs); }

    // Parses m_text[from, to) with the given styles.
    void parse(qsizetype from, qsizetype to, InlineRun style) {
        QString pending;
        auto flush = [&] {
            if (pending.isEmpty()) return;
            InlineRun run = style;
            run.text = pending;
            append(std::move(run));
            pending.clear();
        };
        qsizetype i = from;
        while (i < to) {
            const QChar c = m_text[i];
            if (c == u'\\' && i + 1 < to && isASCIIPunctuation(m_text[i + 1])) {
                pending += m_text[i + 1];
                i += 2;
                continue;
            }
            if (c == u'`') {
                const qsizetype n = runLength(m_text, i, u'`');
                const qsizetype close = codeSpanClose(m_text, i, n);
                if (close < 0 || close + n > to) {
                    // A backtick run that no run of the same length closes is literal text.
                    pending += m_text.mid(i, n);
                    i += n;
                    continue;
                }
                flush();
                QString content = m_text.mid(i + n, close - i - n);
                // One space on each side is padding when both are there and the span is not all spaces.
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                    !content.trimmed().isEmpty())
                    content = content.mid(1, content.size() - 2);
                InlineRun run = style;
                run.code = true;
                run.text = content;
                append(std::move(run));
                i = close + n;
                continue;
            }
            if (c == u'[') {
                const qsizetype close = linkTextClose(i, to);
                if (close >= 0 && close + 1 < to && m_text[close + 1] == u'(') {
                    // Without a ")" the brackets and parenthesis are literal text.
                    const qsizetype end = m_text.indexOf(u')', close + 2);
                    const QString destination =
                        end < 0 || end >= to ? QString() : m_text.mid(close + 2, end - close - 2).trimmed();
                    if (!destination.isEmpty() && !destination.contains(u' ') && close > i + 1) {
                        flush();
                        InlineRun inner = style;
                        inner.link = destination;
                        parse(i + 1, close, inner);
                        i = end + 1;
                        continue;
                    }
                }
            }
            if (c == u'<') {
                const qsizetype end = m_text.indexOf(u'>', i + 1);
                if (end > i && end < to) {
                    const QString target = m_text.mid(i + 1, end - i - 1);
                    if ((target.startsWith(QStringLiteral("http://")) ||
                         target.startsWith(QStringLiteral("https://"))) &&
                        !target.contains(u' ') && !target.contains(u'<')) {
                        flush();
                        InlineRun run = style;
                        run.text = target;
                        run.link = target;
                        append(std::move(run));
                        i = end + 1;
                        continue;
                    }
                }
            }
            if (c == u'*' || c == u'_') {
                const qsizetype run = runLength(m_text, i, c);
                // Three markers are strong emphasis and emphasis at once; without a closing run
                // of three they are tried as two.
                bool matched = false;
                for (qsizetype width = std::min<qsizetype>(run, 3); width >= 1 && !matched; --width) {
                    if (width == 1 && run >= 2) break;
                    if (!opens(i, width, c)) continue;
                    const qsizetype close = emphasisClose(i + width, to, width, c);
                    if (close < 0) continue;
                    flush();
                    InlineRun inner = style;
                    if (width != 1) inner.strong = true;
                    if (width != 2) inner.emphasis = true;
                    parse(i + width, close, inner);
                    i = close + width;
                    matched = true;
                }
                if (matched) continue;
                pending += m_text.mid(i, run);
                i += run;
                continue;
            }
            pending += c;
            ++i;
        }
        flush();
    }

private:
    void append(InlineRun run) {
        if (run.text.isEmpty() && !run.code) return;
        if (!m_runs.empty()) {
            InlineRun& last = m_runs.back();
            if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
                last.link == run.link && !run.code) {
                last.text += run.text;
                return;
            }
        }
        m_runs.push_back(std::move(run));
    }

    // A delimiter run of `width` at `at` can open when the next character is not white space, and,
    // for "_", the one before is not a letter or digit (no emphasis inside snake_case words).
    bool opens(qsizetype at, qsizetype width, QChar c) const {
        if (isSpaceAt(m_text, at + width)) return false;
        return c != u'_' || !isAlnumAt(m_text, at - 1);
    }
    bool closes(qsizetype at, qsizetype width, QChar c) const {
        if (isSpaceAt(m_text, at - 1)) return false;
        return c != u'_' || !isAlnumAt(m_text, at + width);
    }

    // Where a scan for a closing delimiter goes on from `i`: past the escape, the code span or the
    // unmatched (literal) backtick run that starts there, or `i` itself when none does.
    qsizetype skipEscapeOrCodeSpan(qsizetype i) const {
        if (m_text[i] == u'\\') return i + 2;
        if (m_text[i] != u'`') return i;
        const qsizetype n = runLength(m_text, i, u'`');
        const qsizetype close = codeSpanClose(m_text, i, n);
        return close < 0 ? i + n : close + n;
    }

    // The first closing delimiter of exactly the opener's kind in [from, to), skipping code spans and
    // escapes; -1 when there is none. The content must not be empty.
    qsizetype emphasisClose(qsizetype from, qsizetype to, qsizetype width, QChar c) const {
        qsizetype i = from;
        while (i < to) {
            const qsizetype past = skipEscapeOrCodeSpan(i);
            if (past != i) {
                i = past;
                continue;
            }
            const QChar d = m_text[i];
            if (d == c) {
                const qsizetype run = runLength(m_text, i, c);
                if (i > from && i + width <= to && (run == width || (width == 1 && run >= 3)) &&
                    closes(i, width, c))
                    return i;
                // A longer run (emphasis inside strong, or strong inside emphasis) is skipped whole.
                if (width == 2 && run == 1) {
                    ++i;
                    continue;
                }
                i += run;
                continue;
            }
            ++i;
        }
        return -1;
    }

    // The "]" that ends the link text opened at `open`, skipping code spans and escapes; -1 if none.
    qsizetype linkTextClose(qsizetype open, qsizetype to) const {
        qsizetype i = open + 1;
        while (i < to) {
            const qsizetype past = skipEscapeOrCodeSpan(i);
            if (past != i) {
                i = past;
                continue;
            }
            const QChar d = m_text[i];
            if (d == u'[') return -1;
            if (d == u']') return i;
            ++i;
        }
        return -1;
    }

    const QString& m_text;
    std::vector<InlineRun> m_runs;
};

}  // namespace

std::vector<InlineRun> InlineMarkdown::parse(const QString& text) {
    Parser parser(text);
    parser.parse(0, text.size(), InlineRun{});
    return parser.takeRuns();
}

}  // namespace velmo::app
