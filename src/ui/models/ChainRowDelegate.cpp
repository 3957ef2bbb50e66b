/*
 * Paints each chain row in two passes. The style first draws the row's background, selection and
 * focus over the full rectangle, with the text taken out. The id is then drawn inside a
 * horizontally inset box, shortened in the middle to that box's width. The size hint asks only for
 * the padding plus one ellipsis in width. The tooltip handler gives ElidedText the same box width,
 * so the tooltip is judged against the width that painting used.
 */
#include "ui/models/ChainRowDelegate.h"

#include "ui/components/ElidedText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>

namespace velmo::ui {

namespace {

// Only the text is inset. The style still paints over the full option.rect, so the highlight spans
// the whole row.
QRect textBox(const QStyleOptionViewItem& option) {
    return option.rect.adjusted(ChainRowDelegate::kPaddingX, 0, -ChainRowDelegate::kPaddingX, 0);
}

}  // namespace

void ChainRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    const QString text = row.text;
    // Clearing the text stops the style from drawing the id at full length under the shortened
    // text drawn below.
    row.text.clear();
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &row, painter, view);
    const QRect box = textBox(option);
    const bool selected = option.state & QStyle::State_Selected;
    // Disabled wins first, then the active window, else inactive. This keeps the text colour in
    // the same palette group as the background the style just drew.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : option.state & QStyle::State_Active   ? QPalette::Normal
                                                                               : QPalette::Inactive;
    painter->save();
    painter->setFont(row.font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                      ElidedText(text, row.font, box.width(), Qt::ElideMiddle).shown());
    painter->restore();
}

QSize ChainRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    const QFontMetrics metrics(row.font);
    // The height is one line plus padding above and below. For example, a font 16 pixels high
    // gives 16 + 2·4 = 24. The width is 2·8 plus one ellipsis.
    return {2 * kPaddingX + metrics.horizontalAdvance(QStringLiteral("…")), metrics.height() + 2 * kPaddingY};
}

bool ChainRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Other help events keep the default handling; only tooltips are answered here.
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    ElidedText(row.text, row.font, textBox(option).width(), Qt::ElideMiddle)
        .showToolTip(*event, view->viewport());
    return true;
}

}  // namespace velmo::ui
