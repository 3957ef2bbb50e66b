/*
 * Checks the router config's edits, its JSON export and import, and the loader that reads it from
 * a file. Alias names are trimmed of ASCII and Unicode spaces but not line breaks, while targets
 * are stored as given. Favorites toggle, disabled IDs form a set, and an empty fallback chain
 * drops its entry. Export writes four keys in sorted order, import demands all four with exact
 * types, and the loader tells a missing file from an undecodable one.
 */
#include "core/RouterConfig.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fstream>

using namespace velmo::core;
using velmo::test::TempDir;

TEST(RouterConfig, AliasesAreTrimmedOfSpacesButNotLineBreaks) {
    struct Case {
        const char* alias;
        const char* storedAs;  // nullptr: ignored
    } cases[] = {
        {"  fast  ", "fast"},
        {"\tfast\t", "fast"},
        {"\xC2\xA0"
         "fast"
         "\xE3\x80\x80",
         "fast"},  // no-break space and ideographic space
        {" \t ", nullptr},
        {"", nullptr},
        {"\n", "\n"},
        {" two words ", "two words"},
    };
    // Each case starts from an empty config, so the single alias found is the one just set; a name
    // that trims to nothing is refused and setAlias reports no change.
    for (const auto& c : cases) {
        RouterConfig config;
        const bool changed = config.setAlias(c.alias, " openai/gpt-x ");
        if (!c.storedAs) {
            EXPECT_FALSE(changed) << '[' << c.alias << ']';
            EXPECT_TRUE(config.aliases.empty());
            continue;
        }
        EXPECT_TRUE(changed);
        ASSERT_EQ(config.aliases.size(), 1u) << '[' << c.alias << ']';
        EXPECT_EQ(config.aliases.begin()->first, c.storedAs);
        EXPECT_EQ(config.aliases.begin()->second, " openai/gpt-x ");  // targets are kept as given
    }
}

TEST(RouterConfig, EditsChangeOneFieldAsExpected) {
    RouterConfig c;
    c.setAlias("fast", "openai/a");
    // Setting an existing alias replaces its target instead of adding a second entry.
    c.setAlias("fast", "openai/b");
    EXPECT_EQ(c.aliases.at("fast"), "openai/b");
    // removeAlias matches the name as given: " fast" removes nothing, so the alias is still there.
    c.removeAlias(" fast");
    EXPECT_EQ(c.aliases.size(), 1u);
    c.removeAlias("fast");
    EXPECT_TRUE(c.aliases.empty());

    // toggleFavorite flips membership, so two calls cancel out; setDisabled sets a given state, so
    // repeating it changes nothing.
    c.toggleFavorite("openai/a");
    c.toggleFavorite("openai/a");
    EXPECT_TRUE(c.favoriteIDs.empty());
    c.setDisabled(true, "openai/a");
    c.setDisabled(true, "openai/a");
    EXPECT_EQ(c.disabledIDs, std::set<std::string>{"openai/a"});
    c.setDisabled(false, "openai/a");
    EXPECT_TRUE(c.disabledIDs.empty());

    // A chain keeps its order and its duplicates exactly as given, unlike disabledIDs.
    c.setChain("openai/a", {"anthropic/x", "anthropic/x", "gemini/y"});
    EXPECT_EQ(c.fallbackChains.at("openai/a"),
              (std::vector<std::string>{"anthropic/x", "anthropic/x", "gemini/y"}));
    // An empty chain removes the model's entry, so the model no longer appears anywhere in the
    // export.
    c.setChain("openai/a", {});
    EXPECT_FALSE(c.fallbackChains.contains("openai/a"));
    EXPECT_EQ(exportRouterConfig(c).find("openai/a"), std::string::npos);
}

TEST(RouterConfig, ExportOfTheDefaultAndRoundTrip) {
    const auto text = exportRouterConfig(RouterConfig{});
    EXPECT_EQ(boost::json::parse(text),
              boost::json::parse(R"({"aliases":{},"disabledIDs":[],"fallbackChains":{},"favoriteIDs":[]})"));
    // Parsed equality ignores key order, so the order in the text is checked by where each key
    // first appears.
    EXPECT_LT(text.find("aliases"), text.find("disabledIDs"));
    EXPECT_LT(text.find("disabledIDs"), text.find("fallbackChains"));
    EXPECT_LT(text.find("fallbackChains"), text.find("favoriteIDs"));

    RouterConfig c;
    // One change to each of the four fields, including an alias with capitals and a slash, must
    // come back equal after export and import.
    c.setAlias("Fast/One", "openai/gpt-x");
    c.setChain("openai/gpt-x", {"gemini/b", "anthropic/a"});
    c.setDisabled(true, "xai/grok");
    c.toggleFavorite("mistral/m");
    auto back = importRouterConfig(exportRouterConfig(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
}

TEST(RouterConfig, DecodingRefusesAnythingButTheFullShape) {
    const char* refused[] = {
        R"({"aliases":{},"disabledIDs":[],"fallbackChains":{}})",  // favoriteIDs missing
        R"({"aliases":{},"disabledIDs":[],"favoriteIDs":[]})",
        R"({"aliases":null,"disabledIDs":[],"fallbackChains":{},"favoriteIDs":[]})",
        R"({"aliases":[],"disabledIDs":[],"fallbackChains":{},"favoriteIDs":[]})",
        R"({"aliases":{"a":1},"disabledIDs":[],"fallbackChains":{},"favoriteIDs":[]})",
        R"({"aliases":{},"disabledIDs":[1],"fallbackChains":{},"favoriteIDs":[]})",
        R"({"aliases":{},"disabledIDs":{},"fallbackChains":{},"favoriteIDs":[]})",
        R"({"aliases":{},"disabledIDs":[],"fallbackChains":{"m":"n"},"favoriteIDs":[]})",
        R"({"aliases":{},"disabledIDs":[],"fallbackChains":{"m":[null]},"favoriteIDs":[]})",
        R"([{"aliases":{},"disabledIDs":[],"fallbackChains":{},"favoriteIDs":[]}])",
        R"({"aliases":{},"disabledIDs":[],"fallbackChains":{},"favoriteIDs":[])",
        "",
    };
    // Every refused text fails with the same message: a missing field, a null or wrongly typed
    // field or element, a top-level array, truncated JSON and the empty string.
    for (const char* text : refused) {
        auto r = importRouterConfig(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, "Not a valid Velmo Router config file.");
    }
    // Unknown keys are ignored, and the duplicate disabled IDs collapse into one because they are
    // read into a set.
    auto extra = importRouterConfig(
        R"({"aliases":{},"disabledIDs":["a","a"],"fallbackChains":{},"favoriteIDs":[],"future":1})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->disabledIDs, std::set<std::string>{"a"});
}

TEST(RouterConfig, LoaderTellsAMissingFileFromABadOne) {
    TempDir tmp;
    const auto file = tmp.path() / "router-config.json";
    // No file yet counts as missing, while a file that exists but lacks three of the four required
    // fields counts as undecodable.
    EXPECT_EQ(loadRouterConfig(file).error().kind, FileLoadError::Kind::missing);
    std::ofstream(file) << R"({"aliases":{}})";
    EXPECT_EQ(loadRouterConfig(file).error().kind, FileLoadError::Kind::undecodable);
}
