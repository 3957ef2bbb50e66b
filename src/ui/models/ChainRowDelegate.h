#pragma once

#include <QStyledItemDelegate>

namespace velmo::ui {

// A row of the fallback-chain list: the id inset from the list's frame like the rows of the other
// lists, shortened in the middle when the list is narrower (its tooltip then holds it whole; what a
// screen reader reads is the item's text, always whole). Background, selection and focus span the
// whole row.
class ChainRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kPaddingX = 8;
    static constexpr int kPaddingY = 4;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // No wider than the shortest a row may be: the list then spans its rows over its width and
    // never scrolls sideways, and a row's rectangle is what shows of it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace velmo::ui
