#include "ui/requests/RequestRowDelegate.h"

#include "ui/components/ElidedText.h"
#include "ui/requests/RequestLogModel.h"
#include "ui/requests/RequestText.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmo::ui {

namespace {

constexpr double kBadgePadX = 6;
constexpr double kBadgePadY = 2.5;
constexpr double kDotWidth = 6;
constexpr double kModelSpacing = 8;  // the model column's: after the dot, the id and a badge
constexpr double kTimeWidth = 64;
constexpr double kStatusWidth = 36;
constexpr double kLatencyWidth = 56;
constexpr double kTokensWidth = 84;
constexpr double kCostWidth = 58;

QFont cellFont() {
    return VelmoFont::monospaced(11);
}
QFont statusFont() {
    return VelmoFont::monospaced(11, QFont::DemiBold);
}
QFont modelFont() {
    return VelmoFont::monospaced(11.5);
}
QFont badgeFont() {
    return VelmoFont::system(9.5, QFont::DemiBold);
}

double badgeHeight() {
    return std::ceil(QFontMetricsF(badgeFont()).height() + 2 * kBadgePadY);
}

// A column is the design's width, or as wide as a usual value of it in the current font when that
// is wider (a larger text size). The columns grow only as far as their texts need, so the model
// id keeps the rest; rows of usual values line up, and a wider value is still shown whole.
double columnWidth(double design, const QFont& font, const QString& usual) {
    return std::max(design, std::ceil(QFontMetricsF(font).horizontalAdvance(usual)));
}

double badgeWidth(const QString& label) {
    return std::ceil(QFontMetricsF(badgeFont()).horizontalAdvance(label) + 2 * kBadgePadX);
}

// The badges after the id, each with the gap before it.
double badgesWidth(bool streamed, bool estimated) {
    return (streamed ? badgeWidth(QStringLiteral("SSE")) + kModelSpacing : 0) +
           (estimated ? badgeWidth(QStringLiteral("EST")) + kModelSpacing : 0);
}

// Draws a badge with its leading edge at `x`, centred on `centerY`; returns its width.
double drawBadge(QPainter& p, double x, double centerY, const QString& label, DynamicColor tint) {
    p.setFont(badgeFont());
    const double w = badgeWidth(label);
    const double h = badgeHeight();
    const QRectF box(x, centerY - h / 2, w, h);
    p.fillPath(capsule(box), tint.withOpacity(0.12));
    p.setPen(tint.resolve());
    p.drawText(box, Qt::AlignCenter, label);
    return w;
}

}  // namespace

RequestRowDelegate::RequestRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const RequestRowDelegate::Columns& RequestRowDelegate::columns() const {
    const QFont cell = cellFont();
    if (const QString key = cell.key(); key != m_columnsFont) {
        // The widest time of day the locale writes, and a digit to spare.
        m_columns = {columnWidth(kTimeWidth, cell, RequestText::timeOfDay(core::SystemTime{}) + u'0'),
                     columnWidth(kStatusWidth, statusFont(), QString::number(599)),
                     columnWidth(kLatencyWidth, cell, RequestText::latency(99.99)),
                     columnWidth(kTokensWidth, cell, RequestText::tokens(99999, 9999)),
                     columnWidth(kCostWidth, cell, RequestText::cost(99.99))};
        m_columnsFont = key;
    }
    return m_columns;
}

int RequestRowDelegate::rowWidthShowing(int characters) const {
    const Columns& c = columns();
    const double id = QFontMetricsF(modelFont()).horizontalAdvance(QString(characters, u'0'));
    return static_cast<int>(std::ceil(2 * kMarginX + c.time + c.status + c.latency + c.tokens + c.cost +
                                      5 * kSpacing + kDotWidth + kModelSpacing + id +
                                      badgesWidth(true, true)));
}

QSize RequestRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const double content =
        std::max({QFontMetricsF(modelFont()).height(), QFontMetricsF(cellFont()).height(), badgeHeight()});
    return {option.rect.width(), static_cast<int>(std::ceil(content)) + 2 * kMarginY + 1};
}

void RequestRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const auto e = index.data(RequestLogModel::kEntryRole).value<core::RequestLogStore::EntryPointer>();
    if (!e) return;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF row(option.rect);
    if (e->id == m_selectedID) {
        p.fillRect(row, VelmoColor::accentSubtle.resolve());
    } else {
        const double hover =
            m_hoverShade ? m_hoverShade(index) : ((option.state & QStyle::State_MouseOver) ? 1.0 : 0.0);
        if (hover > 0) p.fillRect(row, VelmoColor::surfaceSecondary.withOpacity(hover));
    }

    const double h = hairlineWidth(p);
    const QRectF content = row.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY - h);
    const double centerY = content.center().y();
    auto cell = [&](double x, double w) { return QRectF(x, content.top(), w, content.height()); };
    const Columns& columns = this->columns();

    // Trailing columns, from the right edge; a value wider than its column is shown whole.
    double right = content.right();
    auto trailing = [&](double column, const QString& text, const QFont& font, DynamicColor color) {
        const double w = std::max(column, std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
        p.setFont(font);
        p.setPen(color.resolve());
        p.drawText(cell(right - w, w), Qt::AlignRight | Qt::AlignVCenter, text);
        right -= w + kSpacing;
    };
    trailing(columns.cost, RequestText::cost(e->estimatedCost), cellFont(), VelmoColor::textSecondary);
    trailing(columns.tokens, RequestText::tokens(e->usage.inputTokens, e->usage.outputTokens), cellFont(),
             VelmoColor::textSecondary);
    trailing(columns.latency, RequestText::latency(e->latency), cellFont(), VelmoColor::textSecondary);
    trailing(columns.status, QString::number(e->status), statusFont(),
             RequestText::statusSucceeded(e->status) ? VelmoColor::success : VelmoColor::danger);

    // Time, then the model column in what is left.
    double x = content.left();
    p.setFont(cellFont());
    p.setPen(VelmoColor::textSecondary.resolve());
    p.drawText(cell(x, columns.time), Qt::AlignLeft | Qt::AlignVCenter, RequestText::timeOfDay(e->date));
    x += columns.time + kSpacing;

    const double modelRight = right + kSpacing;
    p.setPen(Qt::NoPen);
    p.setBrush(VelmoColor::providerHue(e->provider).resolve());
    p.drawEllipse(QRectF(x, centerY - kDotWidth / 2, kDotWidth, kDotWidth));
    x += kDotWidth + kModelSpacing;

    // The badges give way, the last first, while the id would be cut shorter than kModelWholeLength.
    const QFontMetricsF mm(modelFont());
    const QString model = QString::fromStdString(e->namespacedModelID);
    const double idWanted =
        std::min(mm.horizontalAdvance(model), mm.horizontalAdvance(QString(kModelWholeLength, u'0')));
    bool streamed = e->streamed;
    bool estimated = e->usageEstimated;
    if (estimated && modelRight - x - badgesWidth(streamed, estimated) < idWanted) estimated = false;
    if (streamed && modelRight - x - badgesWidth(streamed, estimated) < idWanted) streamed = false;
    const double room = std::max(0.0, modelRight - x - badgesWidth(streamed, estimated));
    const ElidedText shown(model, modelFont(), room, Qt::ElideMiddle);
    p.setFont(modelFont());
    p.setPen(VelmoColor::textPrimary.resolve());
    p.drawText(cell(x, room), Qt::AlignLeft | Qt::AlignVCenter, shown.shown());
    x += shown.shownWidth() + kModelSpacing;
    if (streamed) x += drawBadge(p, x, centerY, QStringLiteral("SSE"), VelmoColor::accent) + kModelSpacing;
    if (estimated) drawBadge(p, x, centerY, QStringLiteral("EST"), VelmoColor::warning);

    // The hairline under the row, inset on the leading side.
    p.fillRect(QRectF(row.left() + kMarginX, row.bottom() + 1 - h, row.width() - kMarginX, h),
               VelmoColor::border.resolve());
    // The keyboard's current row while the list has the focus.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
        p.setPen(QPen(VelmoColor::accent.withOpacity(0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(row.adjusted(1, 1, -1, -1), 4, 4);
    }
    p.restore();
}

}  // namespace velmo::ui
