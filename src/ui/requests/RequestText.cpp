/*
 * Turns a request's numbers into the texts used by the rows and the detail pane, through the app's
 * number formatters, with fixed texts for missing values.
 */
#include "ui/requests/RequestText.h"

#include "app/NumberFormat.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <chrono>

namespace velmo::ui::RequestText {

QString cost(std::optional<double> dollars) {
    // Writing !(x > 0) also catches NaN as well as zero and negative amounts.
    if (!dollars || !(*dollars > 0)) return QStringLiteral("\u2014");
    if (*dollars < 0.01) return QStringLiteral("<$0.01");
    return app::formatMoney(*dollars);
}

QString latency(double seconds) {
    return app::formatFixed(seconds, 2) + QLatin1Char('s');
}

QString tokens(std::int64_t input, std::int64_t output) {
    return app::formatInteger(input) + QStringLiteral("\u2192") + app::formatInteger(output);
}

bool statusSucceeded(int status) {
    // Every status below 400, informational and redirects included, counts as success. This is the
    // complement of the errors-only filter.
    return status <= 399;
}

QString timeOfDay(core::SystemTime date, const QLocale& locale) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).time();
    // The locale's short format tells whether it writes a day period; seconds are always shown.
    const QString shortFormat = locale.timeFormat(QLocale::ShortFormat);
    // The test is case-insensitive, so either 'a' or 'A' in the short format selects the 12-hour
    // form.
    const bool twelveHour = shortFormat.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    return locale.toString(time, twelveHour ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss"));
}

Timing timing(double latency, std::optional<double> upstreamTTFB) {
    // The 1 ms floor keeps the division away from zero. A TTFB above the latency is capped at the
    // total, so the share stays at most 1. With latency 2.0 and a TTFB of 0.5, the share is 0.25.
    // Without a TTFB the wait is the whole latency, so the share is 1 once latency reaches 1 ms.
    const double total = std::max(latency, 0.001);
    const double ttfb = std::min(upstreamTTFB.value_or(latency), total);
    Timing t;
    t.firstShare = std::clamp(ttfb / total, 0.0, 1.0);
    // The TTFB label is in milliseconds with no decimals, so 0.5 s reads "upstream TTFB 500 ms".
    // The right label keeps seconds with two decimals.
    t.left = upstreamTTFB
                 ? QStringLiteral("upstream TTFB %1 ms").arg(app::formatFixed(*upstreamTTFB * 1000.0, 0))
                 : QStringLiteral("buffered call");
    t.right = QStringLiteral("total %1 s").arg(app::formatFixed(latency, 2));
    return t;
}

}  // namespace velmo::ui::RequestText
