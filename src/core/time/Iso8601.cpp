/*
 * Writes and reads UTC timestamps in the fixed form YYYY-MM-DDTHH:MM:SS followed by Z or a ±HH:MM
 * offset. The chrono calendar types split a time point into a date and a time of day, and rebuild
 * one from its fields. Parsing checks each character position by hand with a local digit reader,
 * then validates the field ranges and the calendar date before applying the offset.
 */
#include "core/time/Iso8601.h"

#include <cstdio>

namespace velmo::core {

using namespace std::chrono;

std::string formatISO8601(SystemTime t) {
    // Flooring rather than truncating keeps times before 1970 on the right day: one second before
    // the epoch formats as 1969-12-31T23:59:59Z.
    const auto secs = floor<seconds>(t);
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day ymd{days};
    const hh_mm_ss hms{secs - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

namespace {
// Reads exactly n ASCII digits starting at pos into out. It fails, leaving out untouched, if they
// run past the end or any one is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}
}  // namespace

std::optional<SystemTime> parseISO8601(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The minimum of 20 covers the 19 fixed characters plus at least one zone character, so every
    // fixed index checked here is in bounds.
    if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    // A second of 60 is refused, so leap seconds do not parse.
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() rejects impossible dates such as 2023-02-29.
    if (!ymd.ok()) return std::nullopt;
    int offsetSeconds = 0;
    std::string_view rest = s.substr(19);
    if (rest == "Z") {
        offsetSeconds = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int oh, om;
        if (!digits(rest, 1, 2, oh) || !digits(rest, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // The offset is subtracted below to reach UTC: 10:00+02:00 becomes 08:00Z, while a minus
        // offset adds time instead.
        offsetSeconds = (oh * 3600 + om * 60) * (rest[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    const auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offsetSeconds};
    return time_point_cast<SystemTime::duration>(tp);
}

}  // namespace velmo::core
