#pragma once

#include "core/time/Clock.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmo::ui::RequestText {

// A row's cost: "—" when missing or not above 0, "<$0.01" below one cent, else "$%.2f".
QString cost(std::optional<double> dollars);
// Latency in seconds as "%.2fs": 1.234 gives "1.23s".
QString latency(double seconds);
// "in→out" in plain decimal digits.
QString tokens(std::int64_t input, std::int64_t output);
// Whether a status is shown in the success colour (399 or less).
bool statusSucceeded(int status);
// The time of day of `date` in the process's time zone, with seconds, in `locale`'s digits and
// with its AM/PM marker where the locale writes one ("10:30:05 AM", "10:30:05").
QString timeOfDay(core::SystemTime date, const QLocale& locale = QLocale());

// The timing bar of the detail pane: the share (0...1) of the bar taken by the wait for the first
// upstream byte, and its two labels.
struct Timing {
    double firstShare = 1;
    QString left;   // "buffered call" or "upstream TTFB %.0f ms"
    QString right;  // "total %.2f s"
};
Timing timing(double latency, std::optional<double> upstreamTTFB);

}  // namespace velmo::ui::RequestText
