#pragma once

#include <QObject>
#include <QPersistentModelIndex>

class QAbstractItemView;
class QWidget;

namespace velmo::ui {

class Transition;

// The row of an item view under the pointer, for delegates that shade it: the shade of a row the
// pointer enters fades in over the hover timing while the row it left fades out. It follows the
// view's viewport (which must have Qt::WA_Hover); hiding the view ends a fade at once.
class RowHoverFade final : public QObject {
    Q_OBJECT
public:
    explicit RowHoverFade(QAbstractItemView* view);

    // How much of the hover shade `index` shows: 0 (none) to 1 (the hovered row, faded in).
    double shade(const QModelIndex& index) const;
    QModelIndex hoveredIndex() const { return m_hovered; }
    // The pointer is now over `index` (invalid: over no row).
    void setHoveredIndex(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* m_view;
    QWidget* m_viewport;
    QPersistentModelIndex m_hovered;
    QPersistentModelIndex m_left;  // the row the pointer left last, fading out
    double m_leftShade = 0;        // its shade when the pointer left it
    Transition* m_fade;
};

}  // namespace velmo::ui
