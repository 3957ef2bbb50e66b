/*
 * Draws the Dashboard's first-run card, a bar sparkline and a stacked per-provider bar with its
 * legend. SparklineBars and ProviderBreakdownCard::Bar animate in the same way. A setter stores
 * the new data, but when a motion is passed it first records the geometry painted at that moment
 * and the widget's width, then runs its Transition. Painting calls shownBars() or segments(),
 * which blend from that record, rescaled to the current width, toward the layout that barRects()
 * or segmentWidths() compute from the new data. setBreakdown keeps the legend's and the bar's
 * copies of the figures in step, and shows the empty note while the total is 0.
 */
#include "ui/dashboard/DashboardCharts.h"

#include "app/NumberFormat.h"
#include "ui/components/PaintedText.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoCard.h"
#include "ui/theme/Transition.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace velmo::ui {

namespace {

QString providerName(core::ProviderID p) {
    return QString::fromUtf8(core::displayName(p));
}

// One numbered step: a 20 px accent disc with the number, and the title over the detail.
QWidget* onboardingStep(int number, const QString& title, const QString& detail, QWidget* parent) {
    class Disc final : public QWidget {
    public:
        Disc(int number, QWidget* p) : QWidget(p), m_number(number) {
            setFixedSize(20, 20);
            setPaintedText(this, app::formatInteger(number));
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            const QColor fill = VelmoColor::accent.resolve();
            painter.setBrush(fill);
            painter.drawEllipse(rect());
            // The fill is resolved at each paint, and the number's pen is derived from it, so the
            // disc follows whatever the accent token resolves to when it is painted.
            painter.setPen(VelmoColor::textOn(fill));
            painter.setFont(VelmoFont::monospaced(12, QFont::DemiBold));
            painter.drawText(rect(), Qt::AlignCenter, app::formatInteger(m_number));
        }

    private:
        int m_number;
    };

    auto* step = new QWidget(parent);
    auto* row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Top-aligned so the disc sits beside the title line however tall the detail makes the text
    // column.
    row->addWidget(new Disc(number, step), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(
        new TokenLabel(title, VelmoFont::system(13, QFont::Medium), VelmoColor::textPrimary, step));
    texts->addWidget(new TokenLabel(detail, VelmoFont::caption(), VelmoColor::textSecondary, step));
    row->addLayout(texts);
    return step;
}

// Linear blend: t = 0 gives from, t = 1 gives to; between(10, 30, 0.25) = 15.
double between(double from, double to, double t) {
    return from + (to - from) * t;
}

// Each of x, y, width and height is blended on its own, so a rect stays bottom-aligned only if
// both ends share a bottom edge, as the callers arrange.
QRectF between(const QRectF& from, const QRectF& to, double t) {
    return {between(from.x(), to.x(), t), between(from.y(), to.y(), t), between(from.width(), to.width(), t),
            between(from.height(), to.height(), t)};
}

void fillRounded(QPainter& painter, const QRectF& r, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    painter.fillPath(path, color);
}

}  // namespace

// --- Onboarding ---

OnboardingCard::OnboardingCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(new TokenLabel(QStringLiteral("Three steps to one endpoint"), VelmoFont::heading(),
                                     VelmoColor::textPrimary, this));
    auto* steps = new QHBoxLayout;
    steps->setSpacing(20);
    steps->addWidget(onboardingStep(1, QStringLiteral("Add a provider key"),
                                    QStringLiteral("Keys \u2192 Provider Keys"), this));
    steps->addWidget(onboardingStep(2, QStringLiteral("Pick a port"), QStringLiteral("Default 8787"), this));
    steps->addWidget(
        onboardingStep(3, QStringLiteral("Press Start"), QStringLiteral("Point any OpenAI SDK at it"), this));
    // The stretch keeps the three steps packed to the left rather than spread across a wide card.
    steps->addStretch(1);
    column->addLayout(steps);
}

void OnboardingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by a quarter pixel so the 0.5 px stroke, centred on the path, stays inside the widget
    // instead of being cut at its edges.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(r, 16, 16);
    painter.fillPath(path, VelmoColor::accentSubtle.resolve());
    painter.setPen(QPen(VelmoColor::accent.withOpacity(0.25), 0.5));
    painter.drawPath(path);
}

// --- Sparkline ---

SparklineBars::SparklineBars(QWidget* parent) : QWidget(parent), m_move(new Transition(this)) {
    m_move->setObjectName(QStringLiteral("barsMove"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SparklineBars::setValues(std::vector<std::int64_t> values,
                              std::optional<VelmoMotion::Animation> motion) {
    // Equal values return before any state changes, so an unchanged periodic read never restarts
    // or cuts short a running move.
    if (values == m_values) return;
    if (motion) {
        // The start is captured before m_values is replaced, because shownBars() reads m_values;
        // if a move is already running it captures the bars mid-way, so the new move starts where
        // they are painted.
        m_from = shownBars();
        m_fromSize = size();
    }
    m_values = std::move(values);
    if (motion)
        m_move->run(*motion);
    else
        m_move->finish();
    update();
}

std::vector<SparklineBars::Bar> SparklineBars::shownBars() const {
    const QSizeF area = size();
    const auto rects = barRects(m_values, area);
    const bool moving = m_move->isRunning();
    const double t = m_move->progress();
    // The start of the move, stretched to the width the chart has now.
    const double stretch = m_fromSize.width() > 0 ? area.width() / m_fromSize.width() : 1.0;
    std::vector<Bar> bars;
    bars.reserve(rects.size());
    // The loop runs over the target bars only, so when the series gets shorter the extra start
    // bars disappear at once instead of shrinking away.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // Zero and negative values take the border token, all others the chart token.
        const Bar to{rects[i], (m_values[i] <= 0 ? VelmoColor::border : VelmoColor::chartRequests).resolve()};
        if (!moving) {
            bars.push_back(to);
            continue;
        }
        // Default start for a bar with no counterpart in the snapshot: a zero-height rect on the
        // baseline at its target x, so it grows upward.
        Bar from{QRectF(to.rect.left(), area.height(), to.rect.width(), 0), to.color};
        if (i < m_from.size()) {
            const QRectF& r = m_from[i].rect;
            // The start rect is re-anchored to the bottom (y = height − h), and only x and width
            // are scaled.
            from = {QRectF(r.x() * stretch, area.height() - r.height(), r.width() * stretch, r.height()),
                    m_from[i].color};
        }
        bars.push_back({between(from.rect, to.rect, t), mixColors(from.color, to.color, t)});
    }
    return bars;
}

std::vector<QRectF> SparklineBars::barRects(const std::vector<std::int64_t>& values, QSizeF size) {
    std::vector<QRectF> rects;
    if (values.empty()) return rects;
    // The peak is at least 1, so an all-zero series never divides by zero, and a series whose
    // largest value is 1 draws each 1 at full height.
    const double peak =
        static_cast<double>(std::max<std::int64_t>(1, *std::max_element(values.begin(), values.end())));
    // Each value gets an equal slot of the width, and its bar is the slot less 2 px but never
    // under 2 px. Example: 300 px and 15 values give slot 20, each bar 18 wide at x = 20·i.
    const double slot = size.width() / static_cast<double>(std::max<std::size_t>(1, values.size()));
    const double width = std::max(2.0, slot - 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int64_t v = values[i];
        // Example: height 56 and peak 40: a value of 10 is 14 px tall, and a value of 1 (1.4 px)
        // is raised to 3 px.
        const double height = v <= 0 ? 2.0 : std::max(3.0, size.height() * static_cast<double>(v) / peak);
        rects.emplace_back(slot * static_cast<double>(i), size.height() - height, width, height);
    }
    return rects;
}

void SparklineBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Bar& bar : shownBars()) fillRounded(painter, bar.rect, 1.5, bar.color);
}

SparklineCard::SparklineCard(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(TokenLabel::caption(title, this));
    m_bars = new SparklineBars(this);
    m_bars->setObjectName(QStringLiteral("bars"));
    column->addWidget(m_bars);
    column->addStretch(1);
    velmoCard(this);
}

// --- Provider breakdown ---

class ProviderBreakdownCard::Bar final : public QWidget {
public:
    explicit Bar(QWidget* parent) : QWidget(parent), m_move(new Transition(this)) {
        m_move->setObjectName(QStringLiteral("segmentsMove"));
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void set(std::vector<core::ProviderCount> counts, std::int64_t sum,
             std::optional<VelmoMotion::Animation> motion) {
        // The early return needs both the counts and the sum to match, so a changed total alone
        // still starts a move.
        if (counts == breakdown && sum == total) return;
        if (motion) {
            // Snapshot taken before breakdown is replaced: segments() is indexed like the old
            // breakdown, so each start is stored under the provider it was painted for.
            const auto shown = segments();
            m_from.clear();
            for (std::size_t i = 0; i < shown.size(); ++i)
                m_from.push_back({breakdown[i].provider, shown[i].first, shown[i].second});
            m_fromWidth = width();
        }
        breakdown = std::move(counts);
        total = sum;
        if (motion)
            m_move->run(*motion);
        else
            m_move->finish();
        update();
    }

    // (x, width) of each segment as painted now. A provider keeps its segment across a change (the
    // order may change); one that is new grows from nothing at its place.
    std::vector<std::pair<double, double>> segments() const {
        const auto widths = segmentWidths(breakdown, total, width());
        std::vector<std::pair<double, double>> out;
        const bool moving = m_move->isRunning();
        const double t = m_move->progress();
        // Same rescaling as the sparkline: start positions recorded at m_fromWidth are scaled to
        // the bar's current width, or left as they are if no width was recorded.
        const double stretch = m_fromWidth > 0 ? width() / static_cast<double>(m_fromWidth) : 1.0;
        double x = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            std::pair<double, double> segment{x, widths[i]};
            // Segments are laid end to end with a 1 px gap between them.
            x += widths[i] + 1;
            if (moving) {
                // A provider absent from the snapshot starts at its target x with zero width, so
                // it grows in place.
                std::pair<double, double> from{segment.first, 0};
                // Matched by provider, not by index, so a provider that changed rank slides from
                // its old place; if a provider appears twice in the snapshot, the last entry wins.
                for (const Start& s : m_from)
                    if (s.provider == breakdown[i].provider) from = {s.x * stretch, s.width * stretch};
                segment = {between(from.first, segment.first, t), between(from.second, segment.second, t)};
            }
            out.push_back(segment);
        }
        return out;
    }

    // Public so setBreakdown can compare incoming figures with them; breakdown is indexed in
    // parallel with segments() for the colours.
    std::vector<core::ProviderCount> breakdown;
    std::int64_t total = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto shown = segments();
        for (std::size_t i = 0; i < shown.size(); ++i)
            fillRounded(painter, QRectF(shown[i].first, 0, shown[i].second, height()), 2,
                        VelmoColor::providerHue(breakdown[i].provider).resolve());
    }

private:
    struct Start {
        core::ProviderID provider;
        double x;
        double width;
    };
    std::vector<Start> m_from;  // where the running move started, in a bar m_fromWidth wide
    int m_fromWidth = 0;
    Transition* m_move;
};

class ProviderBreakdownCard::Legend final : public QWidget {
public:
    explicit Legend(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // One caption line plus 2 px, fixed, so the card's height does not depend on how many
        // legend items fit.
        setFixedHeight(QFontMetrics(VelmoFont::caption()).height() + 2);
    }
    // Set by setBreakdown just before the bar gets its copy, so legend and bar describe the same
    // figures.
    std::vector<core::ProviderCount> breakdown;

    // The items shown in `width` px: the first `providers` entries, then "+N more" for the rest.
    struct Fit {
        QStringList items;
        std::size_t providers = 0;
    };

    // Up to five entries and "+N more" for the others; when that row is wider than `width`, entries
    // fold into the "+N more" item from the last one on until the row fits (or only that item is
    // left, which painting elides).
    Fit fit(double width) const {
        const QFontMetricsF metrics(VelmoFont::caption());
        // Starts at min(5, n) entries and drops one per pass. The shown == 0 test returns before
        // the unsigned count could step below zero. An empty breakdown returns no items.
        for (std::size_t shown = std::min<std::size_t>(kMaxShown, breakdown.size());; --shown) {
            Fit out{{}, shown};
            double used = 0;
            const auto add = [&](const QString& text, double lead) {
                // Spacing goes only between items; lead is the dot plus its gap for a provider
                // entry and 0 for the "+N more" item. Example: two 60 px entries and a 40 px "+3
                // more" use (10+60) + (12+10+60) + (12+40) = 204 px.
                used += (out.items.isEmpty() ? 0 : kSpacing) + lead + metrics.horizontalAdvance(text);
                out.items << text;
            };
            for (std::size_t i = 0; i < shown; ++i)
                add(providerName(breakdown[i].provider) + QLatin1Char(' ') +
                        app::formatInteger(breakdown[i].count),
                    kDot + kDotGap);
            if (shown < breakdown.size())
                add(QLatin1Char('+') +
                        app::formatInteger(static_cast<std::int64_t>(breakdown.size() - shown)) +
                        QStringLiteral(" more"),
                    0);
            // With an infinite width the first pass always returns, which still caps the list at
            // five entries and a "+N more".
            if (used <= width || shown == 0) return out;
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(VelmoFont::caption());
        const QFontMetricsF metrics(painter.font());
        // Fit is recomputed at the current width on each paint, so the folding follows resizes
        // without any stored state.
        const Fit shown = fit(width());
        double x = 0;
        const double mid = height() / 2.0;
        for (qsizetype i = 0; i < shown.items.size(); ++i) {
            const auto index = static_cast<std::size_t>(i);
            // Items past the provider entries can only be the single "+N more" item, which is
            // painted without a dot and in the tertiary colour.
            const bool more = index >= shown.providers;
            if (!more) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(VelmoColor::providerHue(breakdown[index].provider).resolve());
                painter.drawEllipse(QRectF(x, mid - kDot / 2, kDot, kDot));
                x += kDot + kDotGap;
            }
            painter.setPen((more ? VelmoColor::textTertiary : VelmoColor::textSecondary).resolve());
            // Each item is elided to the room left between x and the right edge; once x has passed
            // the width, that room is 0.
            const QString text =
                metrics.elidedText(shown.items[i], Qt::ElideRight, std::max(0.0, width() - x));
            const double w = metrics.horizontalAdvance(text);
            painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            x += w + kSpacing;
        }
    }

private:
    static constexpr std::size_t kMaxShown = 5;
    static constexpr double kSpacing = 12;
    static constexpr double kDot = 6;
    static constexpr double kDotGap = 4;
};

ProviderBreakdownCard::ProviderBreakdownCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(TokenLabel::caption(QStringLiteral("By provider (today)"), this));
    m_empty = new TokenLabel(QStringLiteral("No requests yet today."), VelmoFont::caption(),
                             VelmoColor::textTertiary, this);
    // Its minimum height matches SparklineBars::kHeight, the sparkline's bar area.
    m_empty->setMinimumHeight(56);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_empty);
    m_bar = new Bar(this);
    m_legend = new Legend(this);
    column->addWidget(m_bar);
    column->addWidget(m_legend);
    column->addStretch(1);
    // This first call shows the note and hides the bar and legend; the early return then leaves
    // the empty bar as it was built.
    setBreakdown({}, 0);
    velmoCard(this);
}

void ProviderBreakdownCard::setBreakdown(std::vector<core::ProviderCount> breakdown, std::int64_t total,
                                         std::optional<VelmoMotion::Animation> motion) {
    // Visibility is set before the early return, so it is applied on every call, including
    // unchanged reads.
    const bool empty = total == 0;
    m_empty->setVisible(empty);
    m_bar->setVisible(!empty);
    m_legend->setVisible(!empty);
    if (breakdown == m_legend->breakdown && total == m_bar->total) return;  // the once-a-second read
    // The legend copies breakdown before it is moved into the bar; in the other order the legend
    // would get a moved-from vector.
    m_legend->breakdown = breakdown;
    m_bar->set(std::move(breakdown), total, motion);
    // Every item, also those a narrow card folds into "+N more".
    setPaintedText(m_legend,
                   m_legend->fit(std::numeric_limits<double>::infinity()).items.join(QStringLiteral(", ")));
    // The legend's fields were written directly, so it is repainted here.
    m_legend->update();
}

bool ProviderBreakdownCard::showsEmptyNote() const {
    // isHidden() reads the widget's own flag, so the answer holds even while the card itself is
    // off screen.
    return !m_empty->isHidden();
}

std::vector<std::pair<double, double>> ProviderBreakdownCard::shownSegments() const {
    return m_bar->segments();
}

QStringList ProviderBreakdownCard::legendTexts(double width) const {
    return m_legend->fit(width).items;
}

std::vector<double> ProviderBreakdownCard::segmentWidths(const std::vector<core::ProviderCount>& breakdown,
                                                         std::int64_t total, double width) {
    std::vector<double> widths;
    // A zero total gives no widths, which avoids a division by zero and leaves segments() empty.
    if (total == 0) return widths;
    for (const auto& entry : breakdown)
        widths.push_back(
            std::max(3.0, width * static_cast<double>(entry.count) / static_cast<double>(total)));
    return widths;
}

}  // namespace velmo::ui
