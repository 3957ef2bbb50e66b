#pragma once

#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

namespace velmo::ui {

// Paints one row of the Models list from ModelListModel's roles: the favourite star, the
// namespaced id (struck through and dimmed while disabled, cut in the middle when too long) with
// the copy button (while the row is open) and its FEATURED / LEGACY / CHAIN badges, the provider
// and display name under it with "Fallbacks…" (while the row is open) at that line's end, then the
// capability badges, the context size, the prices and the enable switch, and a hairline inset 20
// points under it all. An open row (hovered, or current while the list has the focus) is shaded,
// its star shown in full (faint on other rows unless a favourite) as the shade fades in and out.
// Every row keeps the room of the open row's copy button and "Fallbacks…", so opening a row moves
// and shortens no text; "Fallbacks…" takes its room from the short provider line, so the id line
// runs on to the capability badges. Rows are drawn, not built as widgets, so the whole catalog
// costs nothing until it scrolls into view.
class ModelRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The parts of a row a click acts on.
    enum class Part { none, star, copy, fallbacks, toggle };

    // Where each part of the row at `row` (the view's item rectangle) lies; copy and fallbacks are
    // empty unless the row is `open`.
    struct Geometry {
        QRect star;
        QRect copy;
        QRect fallbacks;
        QRect toggle;
    };
    static Geometry geometry(const QRect& row, const QModelIndex& index, bool open);
    static Part partAt(const QRect& row, const QModelIndex& index, bool open, QPoint point);
    static int rowHeight();

    // What the view tells of a row: whether it shows its hover controls, how far its shade has
    // faded in (0...1), and whether its copy button shows the copied checkmark.
    struct RowState {
        std::function<bool(const QModelIndex&)> isOpen;
        std::function<double(const QModelIndex&)> shade;
        std::function<bool(const QModelIndex&)> copied;
    };
    explicit ModelRowDelegate(RowState state, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    RowState m_state;
};

}  // namespace velmo::ui
