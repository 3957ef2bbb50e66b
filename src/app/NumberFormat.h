#pragma once

#include "core/AIModel.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velmo::app {

// Numbers shown or written by the application, always in the C locale: "." before the fraction and
// no grouping, whatever LC_NUMERIC or the Qt default locale says.

// `value` with exactly `decimals` fraction digits, as printf's "%.*f" in the C locale:
// formatFixed(0.7, 2) gives "0.70". Not-a-number gives "nan", infinities "inf" / "-inf".
QString formatFixed(double value, int decimals);
// US dollars as "$%.2f": "$0.70", "$12.00".
QString formatMoney(double dollars);
// A model's prices per million tokens, input then output: "$5.00 / $30.00"; "—" without pricing.
QString formatPrices(const std::optional<core::ModelPricing>& pricing);
// Decimal digits without grouping: 8787 gives "8787".
QString formatInteger(std::int64_t value);

}  // namespace velmo::app
