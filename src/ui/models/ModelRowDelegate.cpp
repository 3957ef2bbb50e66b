#include "ui/models/ModelRowDelegate.h"

#include "core/ProviderID.h"
#include "ui/components/CapabilityBadge.h"
#include "ui/components/ElidedText.h"
#include "ui/components/ProviderBadge.h"
#include "ui/components/SwitchToggle.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/models/ModelListModel.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmo::ui {

namespace {

constexpr int kMarginX = 20;
constexpr int kMarginY = 8;
constexpr int kSpacing = 16;
constexpr int kLineSpacing = 8;   // between the parts of the id line and of the provider line
constexpr int kBadgeSpacing = 4;  // between capability badges
constexpr int kLineGap = 3;       // between the two lines
constexpr int kStarSize = 16;
constexpr double kStarSymbol = 11;
constexpr int kCopySize = 20;
constexpr int kFallbacksInset = 10;  // between the button's edges and its caption
constexpr double kCopySymbol = 13;
// The context and price columns at the default text size.
constexpr int kContextWidth = 62;
constexpr int kPricesWidth = 112;
constexpr int kDividerIndent = 20;
const QSize kSwitchSize(28, 16);

QFont idFont() {
    return VelmoFont::monospaced(12.5, QFont::Medium);
}

QFont labelFont() {
    return VelmoFont::monospaced(11);
}

QString fallbacksText() {
    return QStringLiteral("Fallbacks…");
}

DynamicColor badgeTint(const QString& label) {
    if (label == QLatin1String("FEATURED") || label == QLatin1String("REASONING")) return VelmoColor::accent;
    if (label == QLatin1String("LEGACY")) return VelmoColor::textTertiary;
    return VelmoColor::graphite;
}

// The first line is as tall as a badge and the copy button whether the row shows them, so every
// row has one height, open or not.
int firstLineHeight() {
    return std::max(static_cast<int>(CapabilityBadge::sizeFor(QStringLiteral("X")).height()), kCopySize);
}

int secondLineHeight() {
    return static_cast<int>(std::ceil(std::max(QFontMetricsF(VelmoFont::caption()).height(), 6.0)));
}

// The context and price labels.
int labelHeight() {
    return static_cast<int>(std::ceil(QFontMetricsF(labelFont()).height()));
}

struct ColumnWidths {
    int context;
    int prices;
};

// The context and price columns: their design widths, or the widest text of the whole catalog in
// the current font when that is wider (a larger text size), so no number is ever cut and the
// columns grow no further than their texts need, leaving the rest to the id.
// Measured once per font and catalog (the rows' texts do not change while the catalog stands).
ColumnWidths columnWidths(const QModelIndex& index) {
    const QAbstractItemModel* model = index.model();
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model)) model = proxy->sourceModel();
    const QFont font = labelFont();
    struct Measured {
        const QAbstractItemModel* model = nullptr;
        int rows = -1;
        QString fontKey;
        ColumnWidths widths{};
    };
    static Measured cache;
    if (cache.model == model && model && cache.rows == model->rowCount() && cache.fontKey == font.key())
        return cache.widths;
    ColumnWidths widths{kContextWidth, kPricesWidth};
    if (model) {
        const QFontMetricsF metrics(font);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex at = model->index(row, 0);
            auto widest = [&](int role, int& width) {
                const double advance = metrics.horizontalAdvance(at.data(role).toString());
                width = std::max(width, static_cast<int>(std::ceil(advance)) + 1);
            };
            widest(ModelListModel::kContextRole, widths.context);
            widest(ModelListModel::kPricesRole, widths.prices);
        }
    }
    cache = {model, model ? model->rowCount() : -1, font.key(), widths};
    return widths;
}

QStyleOptionButton fallbacksOption(const QWidget* widget) {
    QStyleOptionButton option;
    if (widget) option.initFrom(widget);
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    option.text = fallbacksText();
    option.fontMetrics = QFontMetrics(VelmoFont::caption());
    return option;
}

// "Fallbacks…" is a compact button on the provider line: its caption with a little room round it,
// a little taller than the line, so it stays clear of the id line above it.
QSize fallbacksSize() {
    const QFontMetrics metrics(VelmoFont::caption());
    return {metrics.horizontalAdvance(fallbacksText()) + 2 * kFallbacksInset, secondLineHeight() + 2};
}

struct Placed {
    QRectF box;
    QString label;
};

// Every part of a row, as ModelRowDelegate paints it.
struct Layout {
    QRect star;
    QRect id;
    QString idText;  // elided to fit
    QRect copy;
    std::vector<Placed> firstLine;
    QRectF provider;
    QRect name;
    QRect fallbacks;
    std::vector<Placed> capabilities;
    QRect context;
    QRect prices;
    QRect toggle;
};

// Centred vertically in the band [top, top + height).
QRect centred(int x, int top, int height, QSize size) {
    return {x, top + (height - size.height()) / 2, size.width(), size.height()};
}

Layout layOut(const QRect& row, const QModelIndex& index, bool open) {
    Layout l;
    const int top = row.top() + kMarginY;
    const int band = row.height() - 1 - 2 * kMarginY;  // the divider's pixel row is below
    const int left = row.left() + kMarginX;
    int right = row.left() + row.width() - kMarginX;

    l.star = centred(left, top, band, {kStarSize, kStarSize});

    // From the right end: switch, prices, context, capability badges, "Fallbacks…".
    l.toggle = centred(right - kSwitchSize.width(), top, band, kSwitchSize);
    right = l.toggle.left() - kSpacing;
    const int labels = labelHeight();
    const ColumnWidths columns = columnWidths(index);
    l.prices = centred(right - columns.prices, top, band, {columns.prices, labels});
    right = l.prices.left() - kSpacing;
    l.context = centred(right - columns.context, top, band, {columns.context, labels});
    right = l.context.left() - kSpacing;
    const QStringList capabilities = index.data(ModelListModel::kCapabilityBadgesRole).toStringList();
    if (!capabilities.isEmpty()) {
        std::vector<QSizeF> sizes;
        double total = -kBadgeSpacing;
        for (const QString& label : capabilities) {
            sizes.push_back(CapabilityBadge::sizeFor(label));
            total += sizes.back().width() + kBadgeSpacing;
        }
        double x = right - total;
        for (int i = 0; i < capabilities.size(); ++i) {
            const QSizeF size = sizes[static_cast<std::size_t>(i)];
            l.capabilities.push_back(
                {QRectF(x, top + std::floor((band - size.height()) / 2), size.width(), size.height()),
                 capabilities[i]});
            x += size.width() + kBadgeSpacing;
        }
        right -= static_cast<int>(total) + kSpacing;
    }
    // The name block fills what is left: the id line, then the provider line. The copy button and
    // "Fallbacks…" show only on an open row, in room every row keeps for them, so nothing shown
    // moves or shortens under the pointer: the copy button's lies between the id and its badges;
    // "Fallbacks…" sits at the trailing end of the provider line, which is short, so the id line
    // above it runs on to the capability badges.
    const int blockLeft = l.star.right() + 1 + kSpacing;
    const int lineHeight = firstLineHeight();
    const int blockHeight = lineHeight + kLineGap + secondLineHeight();
    const int lineTop = top + (band - blockHeight) / 2;
    const QStringList badges = index.data(ModelListModel::kFirstLineBadgesRole).toStringList();
    int fixed = kCopySize + kLineSpacing;
    for (const QString& label : badges)
        fixed += static_cast<int>(CapabilityBadge::sizeFor(label).width()) + kLineSpacing;
    const QString id = index.data(Qt::DisplayRole).toString();
    const QFontMetrics idMetrics(idFont());
    const int idWidth = std::max(0, std::min(idMetrics.horizontalAdvance(id) + 2, right - blockLeft - fixed));
    // A shortened id takes only the room it shows, as a whole one does.
    const ElidedText idText(id, idFont(), idWidth, Qt::ElideMiddle);
    l.idText = idText.shown();
    l.id = QRect(blockLeft, lineTop, std::min(idWidth, static_cast<int>(std::ceil(idText.shownWidth())) + 2),
                 lineHeight);
    // The copy button's room follows the id on every row, so the badges after it stay put when it
    // shows.
    const QRect copy = centred(l.id.right() + 1 + kLineSpacing, lineTop, lineHeight, {kCopySize, kCopySize});
    if (open) l.copy = copy;
    int x = copy.right() + 1 + kLineSpacing;
    for (const QString& label : badges) {
        const QSizeF size = CapabilityBadge::sizeFor(label);
        l.firstLine.push_back(
            {QRectF(x, lineTop + std::floor((lineHeight - size.height()) / 2), size.width(), size.height()),
             label});
        x += static_cast<int>(size.width()) + kLineSpacing;
    }

    const int secondTop = lineTop + lineHeight + kLineGap;
    const auto provider = static_cast<core::ProviderID>(index.data(ModelListModel::kProviderRole).toInt());
    const QSizeF providerSize = ProviderBadge::sizeFor(provider);
    l.provider = QRectF(blockLeft, secondTop, providerSize.width(), secondLineHeight());
    const int nameLeft = static_cast<int>(l.provider.right()) + kLineSpacing;
    const QSize fallbacks = fallbacksSize();
    const int nameRight = right - fallbacks.width() - kLineSpacing;
    l.name = QRect(nameLeft, secondTop, std::max(0, nameRight - nameLeft), secondLineHeight());
    if (open) l.fallbacks = centred(right - fallbacks.width(), secondTop, secondLineHeight(), fallbacks);
    return l;
}

}  // namespace

ModelRowDelegate::ModelRowDelegate(RowState state, QObject* parent)
    : QStyledItemDelegate(parent), m_state(std::move(state)) {}

int ModelRowDelegate::rowHeight() {
    const int content = std::max(
        {kStarSize, firstLineHeight() + kLineGap + secondLineHeight(), labelHeight(), kSwitchSize.height()});
    return content + 2 * kMarginY + 1;
}

ModelRowDelegate::Geometry ModelRowDelegate::geometry(const QRect& row, const QModelIndex& index, bool open) {
    const Layout l = layOut(row, index, open);
    return {l.star, l.copy, l.fallbacks, l.toggle};
}

ModelRowDelegate::Part ModelRowDelegate::partAt(const QRect& row, const QModelIndex& index, bool open,
                                                QPoint point) {
    const Geometry g = geometry(row, index, open);
    if (g.star.contains(point)) return Part::star;
    if (g.toggle.contains(point)) return Part::toggle;
    if (g.copy.contains(point)) return Part::copy;
    if (g.fallbacks.contains(point)) return Part::fallbacks;
    return Part::none;
}

QSize ModelRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight()};
}

void ModelRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QPainter& p = *painter;
    p.save();
    const QRect row = option.rect;
    const bool open = m_state.isOpen && m_state.isOpen(index);
    const double shade = m_state.shade ? m_state.shade(index) : (open ? 1.0 : 0.0);
    const bool favorite = index.data(ModelListModel::kFavoriteRole).toBool();
    const bool enabled = index.data(ModelListModel::kEnabledRole).toBool();
    const bool focused = option.state & QStyle::State_HasFocus;
    const Layout l = layOut(row, index, open);

    // The open row's shade; the divider's pixel row stays clear of it.
    if (shade > 0) p.fillRect(row.adjusted(0, 0, 0, -1), VelmoColor::surfaceSecondary.withOpacity(shade));
    p.setRenderHint(QPainter::Antialiasing);
    if (focused) {
        p.setPen(QPen(VelmoColor::accent.withOpacity(0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(row).adjusted(2.75, 1.75, -2.75, -2.75), 4, 4);
    }

    // The star, faint unless the row is a favourite or open.
    p.save();
    p.setOpacity(favorite ? 1.0 : 0.25 + 0.75 * shade);
    const QRectF starBox(l.star.left() + (kStarSize - kStarSymbol) / 2,
                         l.star.top() + (kStarSize - kStarSymbol) / 2, kStarSymbol, kStarSymbol);
    paintSystemSymbol(p, favorite ? u"star.fill" : u"star", starBox,
                      (favorite ? VelmoColor::warning : VelmoColor::textTertiary).resolve());
    p.restore();

    QFont font = idFont();
    font.setStrikeOut(!enabled);
    p.setFont(font);
    p.setPen((enabled ? VelmoColor::textPrimary : VelmoColor::textTertiary).resolve());
    p.drawText(l.id, Qt::AlignLeft | Qt::AlignVCenter, l.idText);
    if (open) {
        const bool copied = m_state.copied && m_state.copied(index);
        const QRectF box(l.copy.left() + (kCopySize - kCopySymbol) / 2,
                         l.copy.top() + (kCopySize - kCopySymbol) / 2, kCopySymbol, kCopySymbol);
        paintSystemSymbol(p, copied ? u"checkmark" : u"doc.on.doc", box,
                          (copied ? VelmoColor::success : VelmoColor::textSecondary).resolve(),
                          SymbolWeight::medium);
    }
    for (const Placed& badge : l.firstLine)
        CapabilityBadge::paint(p, badge.box, badge.label, badgeTint(badge.label));

    ProviderBadge::paint(p, l.provider,
                         static_cast<core::ProviderID>(index.data(ModelListModel::kProviderRole).toInt()));
    p.setFont(VelmoFont::caption());
    p.setPen(VelmoColor::textTertiary.resolve());
    p.drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(index.data(ModelListModel::kDisplayNameRole).toString(),
                                                 Qt::ElideRight, l.name.width()));

    if (open) {
        QStyleOptionButton button = fallbacksOption(option.widget);
        button.rect = l.fallbacks;
        p.save();
        p.setFont(VelmoFont::caption());
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, &p, option.widget);
        p.restore();
    }
    for (const Placed& badge : l.capabilities)
        CapabilityBadge::paint(p, badge.box, badge.label, badgeTint(badge.label));

    p.setFont(labelFont());
    p.setPen(VelmoColor::textSecondary.resolve());
    p.drawText(l.context, Qt::AlignRight | Qt::AlignVCenter,
               index.data(ModelListModel::kContextRole).toString());
    p.drawText(l.prices, Qt::AlignRight | Qt::AlignVCenter,
               index.data(ModelListModel::kPricesRole).toString());
    SwitchToggle::paint(p, QRectF(l.toggle), enabled, true, false);

    // The divider in the row's last pixel row, centred on whole device pixels so that it is one
    // crisp line, inset on the left.
    const double dpr = deviceScale(p);
    const double hairline = hairlineWidth(p);
    const double lineTop = row.top() + row.height() - 1 + std::floor((dpr - hairline * dpr) / 2.0) / dpr;
    p.fillRect(QRectF(row.left() + kDividerIndent, lineTop, row.width() - kDividerIndent, hairline),
               VelmoColor::border.resolve());
    p.restore();
}

}  // namespace velmo::ui
