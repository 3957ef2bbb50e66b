/*
 * Renders numbers for display and output in the C locale. formatFixed is the base that formatMoney
 * and formatPrices build on.
 */
#include "app/NumberFormat.h"

#include <array>
#include <charconv>
#include <cmath>

namespace velmo::app {

QString formatFixed(double value, int decimals) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // std::to_chars never consults the locale.
    std::array<char, 512> buffer{};
    // A negative decimals value is treated as zero.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    // When the digits do not fit the 512-character buffer, for example with a very large decimals
    // value, the result is "inf".
    if (result.ec != std::errc{}) return QStringLiteral("inf");
    // to_chars writes only ASCII, so reading the bytes as Latin-1 is exact.
    return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
}

QString formatMoney(double dollars) {
    return QStringLiteral("$") + formatFixed(dollars, 2);
}

QString formatPrices(const std::optional<core::ModelPricing>& pricing) {
    // U+2014, the em dash.
    if (!pricing) return QStringLiteral("\u2014");
    return formatMoney(pricing->inputPerMTok) + QStringLiteral(" / ") + formatMoney(pricing->outputPerMTok);
}

QString formatInteger(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

}  // namespace velmo::app
