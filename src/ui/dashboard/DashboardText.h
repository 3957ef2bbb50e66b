#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// The texts the Dashboard makes from numbers: pure functions, C locale whatever LC_NUMERIC says.
namespace velmo::ui::DashboardText {

// A count as the Tokens tile shows it: below 1,000 in digits, below 1,000,000 as "%.1fK", else
// "%.1fM" (thresholds on the count itself, so 999,950 reads 1000.0K).
QString compact(std::int64_t n);

// Today's cost: "<$0.01" for an amount above 0 and below half a cent, otherwise "$%.2f".
QString cost(double dollars);

// The Uptime tile: "%dm %02ds" below an hour, "%dh %02dm" from there on (hours not capped), and an
// em dash while the server is not running (`seconds` absent).
QString uptime(std::optional<std::int64_t> seconds);

// The client snippet forms of the server card, in picker order.
enum class Snippet { curl, python, javascript };
// The picker label: "curl", "Python", "JS".
QString rawValue(Snippet snippet);
std::optional<Snippet> snippetFromRawValue(const QString& raw);
// The snippet text for a base URL such as http://localhost:8787/v1 (lines joined by "\n", none at
// the end). The model named is a row of the built-in catalog, so a copied snippet works as is.
QString code(Snippet snippet, const QString& endpoint);

}  // namespace velmo::ui::DashboardText
