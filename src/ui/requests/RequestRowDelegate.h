#pragma once

#include <QStyledItemDelegate>

#include <functional>
#include <string>

namespace velmo::ui {

// Paints one request-log row: time, provider dot, model id (cut in the middle when too long) with
// its "SSE" and "EST" badges, status, latency, tokens and cost, then a hairline inset on the left.
// The columns keep the design's widths and grow with the text size only as far as a usual value
// needs, leaving the rest to the model id; a number never shortens: a value wider than its column
// takes room from the id. The id comes before its badges: they give way, the last first, while the
// id would otherwise be cut shorter than kModelWholeLength characters.
// The selected entry's row is tinted, a hovered row shaded (as far as `hoverShade` says, when set). Rows are
// drawn, not built as widgets, so a long log costs nothing until it scrolls into view.
class RequestRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMarginX = 20;
    static constexpr int kMarginY = 6;
    static constexpr int kSpacing = 12;
    // The length of id a row keeps whole before it shows the badges.
    static constexpr int kModelWholeLength = 32;

    explicit RequestRowDelegate(QObject* parent = nullptr);

    // The id of the selected entry ("" for none).
    void setSelectedID(std::string id) { m_selectedID = std::move(id); }
    // How much of the hover shade a row shows, 0...1 (unset: all of it on the row under the pointer).
    void setHoverShade(std::function<double(const QModelIndex&)> shade) { m_hoverShade = std::move(shade); }

    // The row width (margins included) at which a model id `characters` long shows whole beside both
    // badges, every column at its usual width, in the current text size.
    int rowWidthShowing(int characters) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The fixed columns' widths.
    struct Columns {
        double time = 0;
        double status = 0;
        double latency = 0;
        double tokens = 0;
        double cost = 0;
    };
    const Columns& columns() const;

    std::string m_selectedID;
    std::function<double(const QModelIndex&)> m_hoverShade;
    mutable Columns m_columns;  // measured in the font m_columnsFont names
    mutable QString m_columnsFont;
};

}  // namespace velmo::ui
