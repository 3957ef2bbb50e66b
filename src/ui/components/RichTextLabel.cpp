/*
 * Turns inline Markdown into Qt rich text and shows it in a word-wrapped label. render wraps the
 * HTML in a div that carries the line-height percent, then clears the height cache. It runs at
 * construction, at each appearance change and at each font change, so the colours written into the
 * HTML and the share of the extra spacing stay current. heightForWidth keeps a four-slot ring of
 * answers keyed by width, wrap, margin and indent; it is emptied whenever the text, font, style or
 * contents rect changes.
 */
#include "ui/components/RichTextLabel.h"

#include "app/InlineMarkdown.h"
#include "ui/theme/Appearance.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QUrl>

#include <cmath>
#include <utility>

namespace velmo::ui {

namespace {

QString colorName(const QColor& color) {
    return color.name(QColor::HexRgb);
}

}  // namespace

RichTextLabel::RichTextLabel(QString markdown, const QFont& font, double extraLineSpacing, DynamicColor color,
                             QWidget* parent)
    : TokenLabel(QString(), font, color, parent),
      m_markdown(std::move(markdown)),
      m_extraLineSpacing(extraLineSpacing) {
    setTextFormat(Qt::RichText);
    render();
    setWordWrap(true);
    // The text is parsed a second time only to learn whether any run has a link; that picks the
    // interaction flags below and whether focusInEvent selects a link.
    for (const app::InlineRun& run : app::InlineMarkdown::parse(m_markdown))
        m_hasLink = m_hasLink || !run.link.isEmpty();
    setTextInteractionFlags(m_hasLink ? Qt::TextBrowserInteraction : Qt::TextSelectableByMouse);
    // Qt's own link opening is off so that the handler below alone decides, and it drops every
    // link whose scheme is neither http nor https.
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkActivated, this, [](const QString& link) {
        const QUrl url(link);
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            QDesktopServices::openUrl(url);
    });
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this, &RichTextLabel::render);
}

QString RichTextLabel::attributed(const QString& text) {
    const auto runs = app::InlineMarkdown::parse(text);
    const QString codeFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    QString html;
    for (const app::InlineRun& run : runs) {
        // Escaping comes first so the tags added below stay markup; code tint, italics, bold and
        // then the link anchor nest outward in that order.
        QString piece = run.text.toHtmlEscaped();
        if (run.code)
            piece = QStringLiteral("<span style=\"font-family:'%1'; background-color:%2;\">%3</span>")
                        .arg(codeFamily.toHtmlEscaped(), colorName(VelmoColor::surfaceSecondary.resolve()),
                             piece);
        if (run.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (!run.link.isEmpty())
            piece = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
                        .arg(run.link.toHtmlEscaped(), colorName(VelmoColor::accent.resolve()), piece);
        html += piece;
    }
    return html;
}

int RichTextLabel::lineHeightPercent(const QFont& font, double extra) {
    const double lineSpacing = QFontMetricsF(font).lineSpacing();
    // A font reporting zero or NaN line spacing would divide by zero, so it gets plain 100%.
    // Example: spacing 16 and extra 4 give lround(100 × 20 / 16) = 125.
    if (!(lineSpacing > 0)) return 100;
    return static_cast<int>(std::lround(100.0 * (lineSpacing + extra) / lineSpacing));
}

void RichTextLabel::focusInEvent(QFocusEvent* event) {
    TokenLabel::focusInEvent(event);
    // QLabel takes the focus with no link chosen, so Return would open nothing and nothing would
    // show the focus: Tab chooses the first link, Shift+Tab the last (the text has one, so the
    // label keeps the focus).
    const bool forward = event->reason() == Qt::TabFocusReason;
    if (m_hasLink && !hasSelectedText() && (forward || event->reason() == Qt::BacktabFocusReason))
        (void)QLabel::focusNextPrevChild(forward);
}

void RichTextLabel::render() {
    const int percent = lineHeightPercent(font(), m_extraLineSpacing);
    setText(QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1%;\">").arg(percent) +
            attributed(m_markdown) + QStringLiteral("</div>"));
    m_heights.fill({});
}

int RichTextLabel::heightForWidth(int width) const {
    const Height key{width, wordWrap(), margin(), indent(), 0};
    for (const Height& h : m_heights)
        if (h.width == key.width && h.wordWrap == key.wordWrap && h.margin == key.margin &&
            h.indent == key.indent)
            return h.height;
    // On a miss the oldest slot is overwritten: m_nextHeight cycles 0, 1, 2, 3, 0, so the four
    // latest widths stay remembered.
    Height answer = key;
    answer.height = TokenLabel::heightForWidth(width);
    m_heights[m_nextHeight] = answer;
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return answer.height;
}

void RichTextLabel::changeEvent(QEvent* event) {
    TokenLabel::changeEvent(event);
    switch (event->type()) {
        case QEvent::FontChange:
            // The extra line spacing is in pixels: its share of a line changes with the font.
            render();
            break;
        case QEvent::StyleChange:
        case QEvent::ContentsRectChange:
            // These change the laid-out height but not the HTML, so only the cache is cleared, not
            // rendered again.
            m_heights.fill({});
            break;
        default:
            break;
    }
}

}  // namespace velmo::ui
