#pragma once

#include "core/UsageMeter.h"
#include "ui/theme/VelmoMotion.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velmo::ui {

class TokenLabel;
class Transition;

// The first-run card of the Dashboard: "Three steps to one endpoint" and three numbered steps side
// by side, on an accent-tinted rounded surface of its own (not the card surface).
class OnboardingCard final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bars of a sparkline: one bar per value, left to right, bottom-aligned, 2 px apart. The peak is
// the largest value (at least 1); a zero is a 2 px stub in the border colour, any other value at
// least 3 px tall in the chart colour, and the peak reaches the full height.
class SparklineBars final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    explicit SparklineBars(QWidget* parent = nullptr);

    // The new values at once; with `motion` each bar moves from where it is painted to its new
    // height and colour (a bar without a predecessor grows from the baseline).
    void setValues(std::vector<std::int64_t> values,
                   std::optional<VelmoMotion::Animation> motion = std::nullopt);
    const std::vector<std::int64_t>& values() const { return m_values; }
    // The bars as painted in a chart area of `size`: (x, y, width, height) each, in value order.
    static std::vector<QRectF> barRects(const std::vector<std::int64_t>& values, QSizeF size);
    // The bars as painted now, with their colours: while a move runs, on their way.
    struct Bar {
        QRectF rect;
        QColor color;
    };
    std::vector<Bar> shownBars() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::int64_t> m_values;
    std::vector<Bar> m_from;  // where the running move started, in a chart area of m_fromSize
    QSizeF m_fromSize;
    Transition* m_move;
};

// A captioned bar chart on the card surface; the caption is shown in capitals.
class SparklineCard final : public QWidget {
    Q_OBJECT
public:
    SparklineCard(const QString& title, QWidget* parent = nullptr);
    void setValues(std::vector<std::int64_t> values,
                   std::optional<VelmoMotion::Animation> motion = std::nullopt) {
        m_bars->setValues(std::move(values), motion);
    }

private:
    SparklineBars* m_bars;
};

// Today's requests per provider as one stacked bar over a one-line legend (the first five providers
// and "+N more", folding further providers into that item when the row is too narrow for them), on
// the card surface; "No requests yet today." while the total is 0.
class ProviderBreakdownCard final : public QWidget {
    Q_OBJECT
public:
    explicit ProviderBreakdownCard(QWidget* parent = nullptr);

    // The new figures at once (legend and note included); with `motion` the bar's segments move
    // from their painted widths to the new ones, a new provider's growing from nothing.
    void setBreakdown(std::vector<core::ProviderCount> breakdown, std::int64_t total,
                      std::optional<VelmoMotion::Animation> motion = std::nullopt);
    bool showsEmptyNote() const;
    // The legend's items as shown in `width` px: "Anthropic 42", ..., and "+7 more" when there are
    // more than five (or fewer fit).
    QStringList legendTexts(double width = std::numeric_limits<double>::infinity()) const;
    // Widths of the bar's segments for a bar `width` px wide: width × count / total, at least 3.
    static std::vector<double> segmentWidths(const std::vector<core::ProviderCount>& breakdown,
                                             std::int64_t total, double width);
    // The bar's segments as painted now (x, width), in breakdown order: while a move runs, on their way.
    std::vector<std::pair<double, double>> shownSegments() const;

private:
    class Bar;
    class Legend;
    TokenLabel* m_empty;
    Bar* m_bar;
    Legend* m_legend;
};

}  // namespace velmo::ui
