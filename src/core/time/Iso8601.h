#pragma once

#include "core/time/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo::core {

// "2025-03-01T09:30:00Z": whole seconds, UTC (fractions are dropped when writing).
std::string formatISO8601(SystemTime t);
// Reads the same form; also accepts a numeric offset ("+02:00") in place of "Z". Anything else,
// including out-of-range fields, gives nothing.
std::optional<SystemTime> parseISO8601(std::string_view text);

}  // namespace velmo::core
