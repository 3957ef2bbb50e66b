/*
 * Builds the card for a markdown pipe table. The constructor creates one TableLine per header or
 * body row through row and keeps them in m_lines, with a hairline before each body row. Each
 * TableLine places its own labels by hand: cellWidths splits the width, heightForWidth reports the
 * height the layout must give, and resizeEvent sets each label's geometry. paintEvent then reads
 * the line geometries to tint the header and every other body row beneath the child widgets.
 */
#include "ui/docs/TableCard.h"

#include "ui/components/RichTextLabel.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace velmo::ui {

namespace {

// Shared by the clip path and the border so the stripes and the outline follow the same corners.
constexpr double kRadius = 16;
constexpr int kFirstColumnMaxWidth = 190;
constexpr int kHorizontalMargin = 12;
constexpr int kVerticalMargin = 8;
constexpr int kSpacing = 12;

// One line of the table. The cells share the width equally, except that the first is at most 190
// pixels wide and gives the rest to the others; the line is as tall as its tallest cell at the width
// that cell gets. (A box layout sizes wrapped labels from their minimum at a narrow width instead.)
class TableLine final : public QWidget {
public:
    // With height-for-width set on the policy, the parent layout asks heightForWidth for this
    // line's height instead of using a fixed hint.
    explicit TableLine(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The cell order decides placement: the first added becomes the capped first column.
    void addCell(QLabel* label) { m_cells.push_back(label); }

    bool hasHeightForWidth() const override { return true; }
    // Example: at width 800 with three cells, the widths are 190, 281 and 281, and the line is the
    // tallest label at its own width plus 8 pixels above and below.
    int heightForWidth(int width) const override {
        const std::vector<int> widths = cellWidths(width);
        int tallest = 0;
        for (std::size_t i = 0; i < m_cells.size(); ++i)
            tallest = std::max(tallest, m_cells[i]->heightForWidth(widths[i]));
        return tallest + 2 * kVerticalMargin;
    }
    // The 400-pixel hint is nominal; its height is whatever the cells need at that width.
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    // The minimum is just the margins, so the line can shrink without the cells forcing a width.
    QSize minimumSizeHint() const override { return {2 * kHorizontalMargin, 2 * kVerticalMargin}; }

protected:
    // No layout manages the labels, so each resize repositions them from the same widths
    // heightForWidth used, keeping height and placement in step.
    void resizeEvent(QResizeEvent*) override {
        const std::vector<int> widths = cellWidths(width());
        int x = kHorizontalMargin;
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            // Each label gets exactly the height its text needs at its width, top-aligned at the
            // vertical margin.
            m_cells[i]->setGeometry(x, kVerticalMargin, widths[i], m_cells[i]->heightForWidth(widths[i]));
            x += widths[i] + kSpacing;
        }
    }

private:
    // The margins and the 12-pixel gaps between n cells are taken from `width` first, clamped at
    // zero, and the rest is shared.
    std::vector<int> cellWidths(int width) const {
        const int n = static_cast<int>(m_cells.size());
        std::vector<int> widths(m_cells.size(), 0);
        if (n == 0) return widths;
        // Example: width 600 with three cells leaves 600 − 24 − 24 = 552 pixels, a 184-pixel share
        // each, under the cap, so all three get 184.
        const int available = std::max(0, width - 2 * kHorizontalMargin - kSpacing * (n - 1));
        int share = available / n;
        // Only when the share would exceed 190 is the first column capped and the excess passed to
        // the others; width 800 with three cells gives 190, then (752 − 190) / 2 = 281 each.
        if (share > kFirstColumnMaxWidth && n > 1) {
            widths[0] = kFirstColumnMaxWidth;
            share = (available - kFirstColumnMaxWidth) / (n - 1);
            for (int i = 1; i < n; ++i) widths[static_cast<std::size_t>(i)] = share;
        } else {
            // With several cells this sets each to the equal share; a lone cell is then capped by
            // the next line.
            for (int& w : widths) w = std::min(share, n > 1 ? share : available);
            // A single-column table is also held to 190 pixels: at width 600 its cell gets 190,
            // not 576.
            if (n == 1) widths[0] = std::min(available, kFirstColumnMaxWidth);
        }
        return widths;
    }

    // Raw pointers to labels the line owns as their Qt parent.
    std::vector<QLabel*> m_cells;
};

}  // namespace

// m_lines holds only the table lines, not the hairlines, so index 0 is always the header and index
// k is body row k.
TableCard::TableCard(QStringList header, std::vector<QStringList> rows, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_lines.push_back(row(header, true));
    column->addWidget(m_lines.back());
    for (const QStringList& cells : rows) {
        // A hairline precedes each body row, so the header and the rows are separated but nothing
        // is drawn after the last row.
        column->addWidget(new VelmoHairline(this));
        m_lines.push_back(row(cells, false));
        column->addWidget(m_lines.back());
    }
}

// Each string becomes one label, so rows with different cell counts are laid out independently.
QWidget* TableCard::row(const QStringList& cells, bool isHeader) {
    auto* line = new TableLine(this);
    for (const QString& cell : cells) {
        QLabel* label;
        if (isHeader) {
            // The text format is forced after creation so the caption label renders header text
            // literally.
            label = TokenLabel::caption(cell, line);
            label->setTextFormat(Qt::PlainText);  // header cells are never styled
        } else {
            label = new RichTextLabel(cell, VelmoFont::system(12), 2, VelmoColor::textPrimary, line);
        }
        // Word wrap lets QLabel report a height for a given width, which TableLine relies on.
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addCell(label);
    }
    return line;
}

void TableCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    // Clipping to the rounded shape keeps the surface fill and row tints inside the card's
    // corners.
    p.setClipPath(continuousRoundedRect(bounds, kRadius));
    p.fillRect(bounds, VelmoColor::surface.resolve());
    // Tints are drawn at each line's own geometry, so they follow whatever heights the layout gave
    // the lines.
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const QRectF area = QRectF(m_lines[i]->geometry());
        if (i == 0)
            p.fillRect(area, VelmoColor::surfaceSecondary.resolve());
        else if ((i - 1) % 2 == 1)
            p.fillRect(area, VelmoColor::surfaceSecondary.withOpacity(0.5));
    }
    // The border is drawn unclipped, inset by half its 0.5 width so the whole stroke lands inside
    // the widget's rect.
    p.setClipping(false);
    p.setPen(QPen(VelmoColor::border.resolve(), 0.5));
    p.setBrush(Qt::NoBrush);
    // The radius shrinks by the same 0.25 inset so the outline stays concentric with the clipped
    // fill.
    p.drawPath(continuousRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), kRadius - 0.25));
}

}  // namespace velmo::ui
