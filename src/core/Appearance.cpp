/*
 * Maps the theme and accent enums to their stored raw strings and their display titles, clamps
 * font sizes, and converts the appearance settings to and from Boost.JSON. Parsing a raw value
 * searches the kAll arrays, so a new enum case must be added there as well as to the switches. The
 * decoder checks all three keys before it assigns any of them.
 */
#include "core/Appearance.h"

#include "core/json/Json.h"

#include <algorithm>
#include <cmath>

namespace velmo::core {

namespace bj = boost::json;

std::string_view rawValue(ThemeMode m) {
    switch (m) {
        case ThemeMode::system:
            return "system";
        case ThemeMode::light:
            return "light";
        case ThemeMode::dark:
            return "dark";
    }
    // This is reached only for a value outside the enum's cases, and then it returns an empty
    // view.
    return {};
}

std::string_view title(ThemeMode m) {
    switch (m) {
        case ThemeMode::system:
            return "System";
        case ThemeMode::light:
            return "Light";
        case ThemeMode::dark:
            return "Dark";
    }
    return {};
}

std::optional<ThemeMode> themeModeFromRawValue(std::string_view raw) {
    // The search is linear over the declared cases, and the first exact match wins.
    for (auto m : kAllThemeModes)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

std::string_view rawValue(AccentChoice a) {
    switch (a) {
        case AccentChoice::cyan:
            return "cyan";
        case AccentChoice::graphite:
            return "graphite";
        case AccentChoice::sky:
            return "sky";
        case AccentChoice::emerald:
            return "emerald";
        case AccentChoice::violet:
            return "violet";
        case AccentChoice::copper:
            return "copper";
    }
    return {};
}

std::string_view title(AccentChoice a) {
    switch (a) {
        case AccentChoice::cyan:
            return "Signal Cyan";
        case AccentChoice::graphite:
            return "Graphite";
        case AccentChoice::sky:
            return "Sky";
        case AccentChoice::emerald:
            return "Emerald";
        case AccentChoice::violet:
            return "Violet";
        case AccentChoice::copper:
            return "Copper";
    }
    return {};
}

std::optional<AccentChoice> accentChoiceFromRawValue(std::string_view raw) {
    for (auto a : kAllAccentChoices)
        if (rawValue(a) == raw) return a;
    return std::nullopt;
}

double clampFontSize(double points) {
    // This check is needed because comparisons with NaN are false, so std::clamp would hand NaN
    // straight back. Otherwise 20 gives 16, 11.5 gives 12, and 14 stays 14.
    if (std::isnan(points)) return kMinFontSize;
    return std::clamp(points, kMinFontSize, kMaxFontSize);
}

bj::object toJson(const AppearanceStored& s) {
    bj::object o;
    o["accent"] = rawValue(s.accent);
    o["fontSize"] = s.fontSize;
    o["themeMode"] = rawValue(s.themeMode);
    return o;
}

Result<AppearanceStored, DecodeError> appearanceStoredFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"appearance is not an object"};
    AppearanceStored s;
    const auto theme = json::stringMember(*o, "themeMode");
    const auto mode = theme ? themeModeFromRawValue(*theme) : std::nullopt;
    // A missing key and an unknown raw value give the same error.
    if (!mode) return DecodeError{"missing or invalid \"themeMode\""};
    const auto accentText = json::stringMember(*o, "accent");
    const auto accent = accentText ? accentChoiceFromRawValue(*accentText) : std::nullopt;
    if (!accent) return DecodeError{"missing or invalid \"accent\""};
    const auto size = json::numberMember(*o, "fontSize");
    if (!size) return DecodeError{"missing or invalid \"fontSize\""};
    s.themeMode = *mode;
    s.accent = *accent;
    // The size is kept as read. A value of 40 stays 40 here, and only clampFontSize would bring it
    // down to 16.
    s.fontSize = *size;
    return s;
}

}  // namespace velmo::core
