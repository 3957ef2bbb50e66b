#pragma once

#include <QStyledItemDelegate>

#include <functional>
#include <string>

namespace velmo::ui {

// Paints one request-log row: time, provider dot, model id (cut in the middle when too long) with
// its "SSE" and "EST" badges, status, latency, tokens and cost, then a hairline inset on the left.
// The columns follow the text size and a number never shortens: a value wider than its column
// takes room from the model id. Where the row is narrow the badges give way before the id is cut
// below kModelMinWidth.
// The selected entry's row is tinted, a hovered row shaded (as far as `hoverShade` says, when set). Rows are
// drawn, not built as widgets, so a long log costs nothing until it scrolls into view.
class RequestRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMarginX = 20;
    static constexpr int kMarginY = 6;
    static constexpr int kSpacing = 12;
    static constexpr int kModelMinWidth = 120;

    explicit RequestRowDelegate(QObject* parent = nullptr);

    // The id of the selected entry ("" for none).
    void setSelectedID(std::string id) { m_selectedID = std::move(id); }
    // How much of the hover shade a row shows, 0...1 (unset: all of it on the row under the pointer).
    void setHoverShade(std::function<double(const QModelIndex&)> shade) { m_hoverShade = std::move(shade); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::string m_selectedID;
    std::function<double(const QModelIndex&)> m_hoverShade;
    mutable double m_timeWidth = 0;  // measured in m_timeFont
    mutable QString m_timeFont;
};

}  // namespace velmo::ui
