/*
 * Builds one statistic tile: a caption, a value and an optional footnote stacked in a column on
 * the card surface. The value is a nested label that can roll from its old text to its new one.
 * Its setValue stores the outgoing text, sets the new text at once, and then runs or finishes a
 * Transition. While that Transition runs, its paintEvent draws both texts in place of QLabel's own
 * painting. The footnote label always exists, and whether it is hidden is what footnote() reports
 * as present or absent.
 */
#include "ui/components/StatTile.h"

#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoCard.h"
#include "ui/theme/Transition.h"
#include "ui/theme/VelmoFont.h"

#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace velmo::ui {

// The value: a label that, while its roll runs, paints the previous text leaving upwards and the
// new one arriving from below, over the characters both share.
class StatTile::Value final : public TokenLabel {
public:
    Value(const QString& text, DynamicColor color, QWidget* parent)
        : TokenLabel(text, VelmoFont::tileValue(), color, parent), m_roll(new Transition(this)) {
        m_roll->setObjectName(QStringLiteral("valueRoll"));
    }

    void setValue(const QString& value, std::optional<VelmoMotion::Animation> motion) {
        // An unchanged text returns here, so m_previous keeps the text of the last real change and
        // no roll restarts.
        if (value == text()) return;
        m_previous = text();
        setText(value);
        if (motion)
            m_roll->run(*motion);
        else
            m_roll->finish();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!m_roll->isRunning()) {
            TokenLabel::paintEvent(event);
            return;
        }
        const double t = m_roll->progress();
        const QString now = text();
        const QRect area = contentsRect();
        const int flags = QStyle::visualAlignment(layoutDirection(), alignment());
        // Left-aligned, the leading characters both texts share stay; otherwise the whole text rolls.
        qsizetype shared = 0;
        // Example, left-aligned "1,204" to "1,215": shared becomes 3, so "1,2" stays still while
        // "04" rolls out and "15" rolls in. Other alignments keep shared at 0, because the two
        // texts' starts need not line up.
        if (flags & Qt::AlignLeft)
            while (shared < now.size() && shared < m_previous.size() && now[shared] == m_previous[shared])
                ++shared;
        // The tails are shifted right by the shared prefix's width, so they begin just where the
        // still part ends.
        const double lead = QFontMetricsF(font()).horizontalAdvance(now.left(shared));
        const QRect line = style()->itemTextRect(fontMetrics(), area, flags, true, now);
        // The old tail rises by rise * t and the new one starts rise below and climbs by the same
        // amount, so each moves one full line.
        const double rise = line.height();

        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(foregroundRole()));
        // The line's own band: what rolls out of it is not drawn over the rest of the tile.
        painter.setClipRect(QRect(area.left(), line.top() - 2, area.width(), line.height() + 4));
        painter.drawText(area, flags, now.left(shared));
        // The old tail fades with 1 - t as the new one appears with t.
        painter.setOpacity(1 - t);
        painter.drawText(QRectF(area).translated(lead, -rise * t), flags, m_previous.mid(shared));
        painter.setOpacity(t);
        painter.drawText(QRectF(area).translated(lead, rise * (1 - t)), flags, now.mid(shared));
    }

private:
    Transition* m_roll;
    QString m_previous;
};

StatTile::StatTile(const QString& label, const QString& value, const std::optional<QString>& footnote,
                   DynamicColor valueColor, QWidget* parent)
    : QWidget(parent) {
    m_label = TokenLabel::caption(label, this);
    m_value = new Value(value, valueColor, this);
    m_footnote =
        new TokenLabel(footnote.value_or(QString()), VelmoFont::caption(), VelmoColor::textSecondary, this);
    // The footnote label is made even when there is none and is only hidden, so setFootnote can
    // show it later.
    m_footnote->setVisible(footnote.has_value());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    column->addWidget(m_label);
    column->addWidget(m_value);
    column->addWidget(m_footnote);
    // The stretch takes any extra height, keeping the column at the top of a taller tile.
    column->addStretch(1);
    setMinimumWidth(kMinimumWidth);
    velmoCard(this);
}

QString StatTile::label() const {
    return m_label->text();
}
QString StatTile::value() const {
    return m_value->text();
}

std::optional<QString> StatTile::footnote() const {
    // Hiding is the only record of no footnote: an empty string is a shown footnote and comes back
    // as an empty string, not nullopt.
    if (m_footnote->isHidden()) return std::nullopt;
    return m_footnote->text();
}

void StatTile::setValue(const QString& value, std::optional<VelmoMotion::Animation> motion) {
    m_value->setValue(value, motion);
}
void StatTile::setValueColor(DynamicColor color) {
    m_value->setTextColor(color);
}

void StatTile::setFootnote(const std::optional<QString>& footnote) {
    m_footnote->setText(footnote.value_or(QString()));
    m_footnote->setVisible(footnote.has_value());
}

}  // namespace velmo::ui
