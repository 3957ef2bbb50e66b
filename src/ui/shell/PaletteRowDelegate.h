#pragma once

#include <QPainterPath>
#include <QStyledItemDelegate>

#include <functional>

namespace velmo::ui {

// Paints one command palette row from CommandPaletteModel's roles: the symbol at the left (in the
// accent colour while highlighted), the title (monospaced for a model id, elided in the middle),
// the subtitle at the right end in the tertiary colour, and the highlight fill. `clip` gives the
// panel's rounded outline in the view's viewport coordinates, so that a highlighted last row
// stays inside the panel's corners.
class PaletteRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit PaletteRowDelegate(std::function<QPainterPath()> clip, QObject* parent = nullptr);

    static int rowHeight();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<QPainterPath()> m_clip;
};

}  // namespace velmo::ui
