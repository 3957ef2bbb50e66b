/*
 * Checks the appearance values: the raw strings and titles of theme modes and accent choices, the
 * clamp on font sizes, and the strict JSON form in which the settings are stored and read back.
 */
#include "core/Appearance.h"
#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <limits>

using namespace velmo::core;

TEST(Appearance, CasesRawValuesAndTitles) {
    std::string raws, titles;
    // The comma operator builds both strings in one loop body; the order follows the kAll arrays.
    for (auto m : kAllThemeModes)
        raws += std::string(rawValue(m)) + ",", titles += std::string(title(m)) + ",";
    for (auto a : kAllAccentChoices)
        raws += std::string(rawValue(a)) + ",", titles += std::string(title(a)) + ",";
    EXPECT_EQ(raws, "system,light,dark,cyan,graphite,sky,emerald,violet,copper,");
    EXPECT_EQ(titles, "System,Light,Dark,Signal Cyan,Graphite,Sky,Emerald,Violet,Copper,");
    EXPECT_EQ(themeModeFromRawValue("dark"), ThemeMode::dark);
    // Raw values match case-sensitively, and unknown names give no value.
    EXPECT_FALSE(themeModeFromRawValue("Dark"));
    EXPECT_FALSE(accentChoiceFromRawValue("blue"));
}

TEST(Appearance, FontSizeClamp) {
    // Sizes are kept within 12 to 16. Values outside move to the nearer end, in-range fractions
    // such as 14.5 stay, NaN goes to the lower end and each infinity to its own end.
    const std::pair<double, double> cases[] = {{20, 16},
                                               {11.5, 12},
                                               {14.5, 14.5},
                                               {12, 12},
                                               {16, 16},
                                               {std::numeric_limits<double>::quiet_NaN(), 12},
                                               {std::numeric_limits<double>::infinity(), 16},
                                               {-std::numeric_limits<double>::infinity(), 12}};
    for (auto [in, out] : cases) EXPECT_EQ(clampFontSize(in), out) << in;
}

TEST(Appearance, StoredFormIsStrict) {
    AppearanceStored s{ThemeMode::dark, AccentChoice::violet, 14.5};
    // Keys come out in alphabetical order with no spaces.
    EXPECT_EQ(json::write(toJson(s), json::Style::compact),
              R"({"accent":"violet","fontSize":14.5,"themeMode":"dark"})");
    auto back = appearanceStoredFromJson(toJson(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    // Read as stored: an out-of-range size is not clamped here; extra keys are ignored.
    auto big =
        appearanceStoredFromJson(*json::parse(R"({"accent":"sky","fontSize":20,"themeMode":"light","x":1})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->fontSize, 20);

    // Rejected in order: an unknown accent, a missing size, a size given as a string, a wrongly
    // cased mode, and a non-object.
    for (const char* bad : {R"({"accent":"blue","fontSize":13,"themeMode":"system"})",
                            R"({"accent":"cyan","themeMode":"system"})",
                            R"({"accent":"cyan","fontSize":"13","themeMode":"system"})",
                            R"({"accent":"cyan","fontSize":13,"themeMode":"System"})", R"([])"})
        EXPECT_FALSE(appearanceStoredFromJson(*json::parse(bad))) << bad;
}
