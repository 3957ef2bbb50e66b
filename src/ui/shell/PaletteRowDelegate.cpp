/*
 * Paints each command palette row by hand from the model's data roles, at one fixed height for
 * every row. paint lays the row out from both ends: it reserves the symbol column at the left,
 * measures the subtitle (if any) and draws it flush right first, then gives the title whatever
 * width is left between them, elided in the middle. The clip path is asked for anew on every
 * paint, so it follows the panel's current size.
 */
#include "ui/shell/PaletteRowDelegate.h"

#include "ui/components/ElidedText.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/shell/CommandPaletteModel.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QPainter>

namespace velmo::ui {

namespace {

constexpr int kRowPaddingX = 16;
constexpr int kRowPaddingY = 8;
constexpr int kSymbolWidth = 18;
constexpr int kSpacing = 12;

}  // namespace

PaletteRowDelegate::PaletteRowDelegate(std::function<QPainterPath()> clip, QObject* parent)
    : QStyledItemDelegate(parent), m_clip(std::move(clip)) {}

// Static, so the palette can size its list without a model index: one line of the 13-point system
// font plus the vertical padding above and below, whatever font the title is later drawn in.
int PaletteRowDelegate::rowHeight() {
    const QFontMetrics fm(VelmoFont::system(13));
    return fm.height() + 2 * kRowPaddingY;
}

// Only the height is fixed; the width is the option's own, so the view's width decides it.
QSize PaletteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight()};
}

void PaletteRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (m_clip) p->setClipPath(m_clip());
    const QRect box = option.rect;
    const bool highlighted = index.data(CommandPaletteModel::kHighlightedRole).toBool();
    if (highlighted) p->fillRect(box, VelmoColor::accentSubtle.resolve());

    const QRect content = box.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
    // A box kSymbolWidth wide at the content's left edge and 12 high, centred on the content's
    // middle by starting 6 above it.
    const QRectF symbol(content.left(), content.center().y() - 6.0, kSymbolWidth, 12.0);
    paintSystemSymbol(*p, index.data(CommandPaletteModel::kSymbolRole).toString(), symbol,
                      (highlighted ? VelmoColor::accent : VelmoColor::textSecondary).resolve());

    // right is the title's right limit. It starts at the content edge and moves left past the
    // subtitle and one gap: a 60-pixel subtitle in content ending at 300 draws in 240..300 and
    // leaves the title ending at 228.
    int right = content.right();
    const QString subtitle = index.data(CommandPaletteModel::kSubtitleRole).toString();
    if (!subtitle.isEmpty()) {
        const QFont captionFont = VelmoFont::caption();
        p->setFont(captionFont);
        p->setPen(VelmoColor::textTertiary.resolve());
        const int w = QFontMetrics(captionFont).horizontalAdvance(subtitle);
        // Width w + 1 makes the box end exactly at right, since a QRect's right edge is its left
        // plus its width minus one.
        p->drawText(QRect(right - w, content.top(), w + 1, content.height()),
                    Qt::AlignRight | Qt::AlignVCenter, subtitle);
        right -= w + kSpacing;
    }
    const QFont font = index.data(CommandPaletteModel::kModelRole).toBool() ? VelmoFont::monospaced(12.5)
                                                                            : VelmoFont::system(13);
    p->setFont(font);
    p->setPen(VelmoColor::textPrimary.resolve());
    // The title starts after the symbol column and one gap, and ElidedText gets the same width as
    // the box it is drawn in.
    const int left = content.left() + kSymbolWidth + kSpacing;
    const QString title =
        ElidedText(index.data(Qt::DisplayRole).toString(), font, right - left, Qt::ElideMiddle).shown();
    p->drawText(QRect(left, content.top(), right - left, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                title);
    // Undoes the clip, font and pen so the next row starts from the view's painter state.
    p->restore();
}

}  // namespace velmo::ui
