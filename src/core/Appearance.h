#pragma once

#include "core/Result.h"
#include "core/TokenUsage.h"

#include <boost/json/object.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::core {

// The window colour scheme: follow the system, or force light or dark.
enum class ThemeMode : std::uint8_t { system, light, dark };

enum class AccentChoice : std::uint8_t { cyan, graphite, sky, emerald, violet, copper };

// All cases in declaration order (the order pickers list them).
inline constexpr std::array<ThemeMode, 3> kAllThemeModes{ThemeMode::system, ThemeMode::light,
                                                         ThemeMode::dark};
inline constexpr std::array<AccentChoice, 6> kAllAccentChoices{AccentChoice::cyan,   AccentChoice::graphite,
                                                               AccentChoice::sky,    AccentChoice::emerald,
                                                               AccentChoice::violet, AccentChoice::copper};

std::string_view rawValue(ThemeMode m);
std::string_view title(ThemeMode m);
// Exact, case-sensitive match of a raw value.
std::optional<ThemeMode> themeModeFromRawValue(std::string_view raw);

std::string_view rawValue(AccentChoice a);
std::string_view title(AccentChoice a);
std::optional<AccentChoice> accentChoiceFromRawValue(std::string_view raw);

inline constexpr double kMinFontSize = 12.0;
inline constexpr double kMaxFontSize = 16.0;
inline constexpr double kDefaultFontSize = 13.0;

// The font size kept for an assignment: clamped to 12...16, and 12 for a value that is not a number.
double clampFontSize(double points);

// The persisted appearance: the whole content of "appearance.json".
struct AppearanceStored {
    ThemeMode themeMode = ThemeMode::system;
    AccentChoice accent = AccentChoice::cyan;
    double fontSize = kDefaultFontSize;

    bool operator==(const AppearanceStored&) const = default;
};

// {"accent": raw, "fontSize": number, "themeMode": raw}
boost::json::object toJson(const AppearanceStored& s);
// All three keys required; a missing key, an unknown raw value or a wrong kind fails the whole
// value. Other keys are ignored. The font size is taken as read (not clamped).
Result<AppearanceStored, DecodeError> appearanceStoredFromJson(const boost::json::value& v);

}  // namespace velmo::core
