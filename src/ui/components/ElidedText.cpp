#include "ui/components/ElidedText.h"

#include "ui/components/Clipboard.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QTextBoundaryFinder>
#include <QToolTip>

#include <utility>
#include <vector>

namespace velmo::ui {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// The offsets at which characters as a reader sees them (grapheme clusters) begin, and the end.
std::vector<qsizetype> characterBounds(const QString& text) {
    std::vector<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0) bounds.push_back(finder.position());
    return bounds;
}

// The text kept to its first ceil(k/2) and last floor(k/2) characters around the ellipsis. Its
// width grows with k, so the longest that fits is found by halving. The texts tried and not kept
// are overwritten before they are freed: the text may be a secret.
QString middleElided(const QString& text, double width, const QFontMetricsF& metrics) {
    const std::vector<qsizetype> bounds = characterBounds(text);
    const auto characters = static_cast<qsizetype>(bounds.size()) - 1;
    auto keeping = [&](qsizetype k) {
        const qsizetype left = bounds[static_cast<std::size_t>((k + 1) / 2)];
        const qsizetype right = bounds[static_cast<std::size_t>(characters - k / 2)];
        return text.left(left) + kEllipsis + text.mid(right);
    };
    if (metrics.horizontalAdvance(kEllipsis) > width) return {};
    qsizetype fits = 0;  // the most characters known to fit
    qsizetype tooMany = characters;
    while (tooMany - fits > 1) {
        const qsizetype k = (fits + tooMany) / 2;
        QString tried = keeping(k);
        if (metrics.horizontalAdvance(tried) <= width)
            fits = k;
        else
            tooMany = k;
        wipeSecret(tried);
    }
    return keeping(fits);
}

}  // namespace

ElidedText::ElidedText(QString whole, const QFont& font, double width, Qt::TextElideMode mode)
    : m_whole(std::move(whole)) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(m_whole) <= width || mode == Qt::ElideNone)
        m_shown = m_whole;
    else if (mode == Qt::ElideMiddle)
        m_shown = middleElided(m_whole, width, metrics);
    else
        m_shown = metrics.elidedText(m_whole, mode, width);
    m_shownWidth = metrics.horizontalAdvance(m_shown);
}

void ElidedText::showToolTip(const QHelpEvent& event, QWidget* widget) const {
    if (isShortened())
        QToolTip::showText(event.globalPos(), m_whole, widget);
    else
        QToolTip::hideText();
}

}  // namespace velmo::ui
