/*
 * Pins the built-in model catalog and the ranking built on it. It covers counts of rows per
 * provider and per flag, details of single rows, the context badge text, the splitting of
 * namespaced IDs, and the JSON form of models and token usage. It also fixes the order of models
 * per provider and the choice of cheapest and default model. A namespaced ID is the provider's raw
 * value, a slash, then the model id, which may contain slashes itself. Any change to the catalog
 * data changes these numbers, so they must be updated together with it.
 */
#include "core/ModelCatalog.h"
#include "core/ModelCatalogData.h"
#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>

using namespace velmo::core;

namespace {
// A linear search over all rows. Throwing when nothing matches turns a missing row into a failed
// test instead of returning no reference at all.
const AIModel& row(std::string_view ns) {
    for (const auto& m : ModelCatalogData::all())
        if (m.namespacedID() == ns) return m;
    throw std::runtime_error("no row " + std::string(ns));
}
}  // namespace

TEST(ModelCatalog, PublishedCounts) {
    const auto& all = ModelCatalogData::all();
    ASSERT_EQ(all.size(), 170u);
    EXPECT_EQ(all.front().namespacedID(), "openai/gpt-5.6-sol");
    EXPECT_EQ(all.back().namespacedID(), "cerebras/zai-glm-4.7");

    // The twelve counts add up to 170, so every row belongs to one of these providers and custom
    // has none.
    const std::map<ProviderID, std::size_t> perProvider{
        {ProviderID::openai, 27},   {ProviderID::anthropic, 11}, {ProviderID::xai, 5},
        {ProviderID::mistral, 10},  {ProviderID::gemini, 14},    {ProviderID::qwen, 32},
        {ProviderID::deepseek, 2},  {ProviderID::kimi, 12},      {ProviderID::perplexity, 4},
        {ProviderID::together, 16}, {ProviderID::deepinfra, 34}, {ProviderID::cerebras, 3}};
    for (auto [p, n] : perProvider) {
        EXPECT_EQ(ModelCatalogData::rows(p).size(), n) << rawValue(p);
        for (const auto& m : ModelCatalogData::rows(p)) EXPECT_EQ(m.provider, p);
    }
    EXPECT_TRUE(ModelCatalogData::rows(ProviderID::custom).empty());

    std::size_t recommended = 0, legacy = 0, both = 0, unpriced = 0, noMaxOut = 0, citations = 0, custom = 0;
    std::vector<std::string> streaming;
    std::set<std::string> namespaced;
    // Bools and has_value add as 0 or 1, so each sum counts the rows with that property.
    for (const auto& m : all) {
        recommended += m.isRecommended;
        legacy += m.isLegacy;
        both += m.isRecommended && m.isLegacy;
        unpriced += !m.pricing;
        noMaxOut += !m.maxOutputTokens;
        citations += m.capabilities.citations;
        custom += m.customBaseURL.has_value();
        if (m.parameterSupport.requiresStreaming) streaming.push_back(m.namespacedID());
        namespaced.insert(m.namespacedID());
    }
    EXPECT_EQ(recommended, 29u);
    EXPECT_EQ(legacy, 25u);
    // No row is both recommended and legacy.
    EXPECT_EQ(both, 0u);
    EXPECT_EQ(unpriced, 36u);
    EXPECT_EQ(noMaxOut, 111u);
    EXPECT_EQ(citations, 4u);
    EXPECT_EQ(custom, 0u);
    // There are as many distinct namespaced IDs as rows, so they are unique even though bare ids
    // are not.
    EXPECT_EQ(namespaced.size(), 170u);
    // Listed in catalog order, since the rows are visited front to back.
    EXPECT_EQ(streaming,
              (std::vector<std::string>{"qwen/qvq-max", "qwen/qwq-plus", "together/Qwen/Qwen3.7-Max",
                                        "together/Qwen/Qwen3.7-Plus", "together/Qwen/Qwen3.6-Plus",
                                        "together/Qwen/Qwen3.5-9B", "together/google/gemma-4-31B-it",
                                        "deepinfra/moonshotai/Kimi-K2.5"}));
}

TEST(ModelCatalog, RowDetails) {
    EXPECT_FALSE(row("openai/gpt-5.3-chat-latest").pricing);
    EXPECT_EQ(row("openai/gpt-5.2-chat-latest").pricing, (ModelPricing{1.75, 14}));
    EXPECT_FALSE(row("openai/gpt-4").capabilities.jsonMode);
    EXPECT_FALSE(row("openai/gpt-4").capabilities.vision);
    EXPECT_FALSE(row("openai/o3-mini").capabilities.vision);
    EXPECT_EQ(row("anthropic/claude-fable-5").parameterSupport, ParameterSupport{});
    EXPECT_TRUE(row("anthropic/claude-opus-5").parameterSupport.thinkingToggle);
    EXPECT_EQ(row("together/nvidia/nemotron-3-ultra-550b-a55b").contextWindow, 512288);
    EXPECT_EQ(row("deepinfra/zai-org/GLM-4.7").contextWindow, 202752);
    EXPECT_EQ(row("openai/gpt-3.5-turbo").contextWindow, 16385);
    const auto& c = row("cerebras/gpt-oss-120b");
    // The eight flags are given in declaration order; only the last two are off for this row.
    EXPECT_EQ(c.parameterSupport, (ParameterSupport{true, true, true, true, true, true, false, false}));
    EXPECT_EQ(c.maxOutputTokens, 40000);
    for (const auto& m : ModelCatalogData::rows(ProviderID::perplexity)) {
        EXPECT_TRUE(m.capabilities.citations);
        EXPECT_FALSE(m.capabilities.tools);
        EXPECT_FALSE(m.capabilities.vision);
    }
    int qwenPriced = 0;
    for (const auto& m : ModelCatalogData::rows(ProviderID::qwen)) qwenPriced += m.pricing.has_value();
    // Only three of the qwen rows carry a price.
    EXPECT_EQ(qwenPriced, 3);
    int bare = 0;
    for (const auto& m : ModelCatalogData::all()) bare += m.id == "deepseek-v4-pro";
    // The same bare id occurs in two rows, which is why rows are looked up by namespaced ID.
    EXPECT_EQ(bare, 2);
}

TEST(ModelCatalog, ContextBadge) {
    struct Case {
        std::int64_t n;
        // Below 1000 the number is shown as is. From 1000 it is shown in whole thousands and from
        // 1,000,000 in whole millions, cut down rather than rounded: 999999 gives 999K, 16385
        // gives 16K and 1047576 gives 1M.
        const char* badge;
    } cases[] = {{999, "999 ctx"},    {1000, "1K ctx"},   {999999, "999K ctx"}, {1000000, "1M ctx"},
                 {8192, "8K ctx"},    {16385, "16K ctx"}, {131072, "131K ctx"}, {1047576, "1M ctx"},
                 {1050000, "1M ctx"}, {0, "0 ctx"}};
    for (const auto& c : cases) EXPECT_EQ(contextBadge(c.n), c.badge) << c.n;
}

TEST(ModelCatalog, NamespacedIDs) {
    const auto& m = row("together/moonshotai/Kimi-K3");
    EXPECT_EQ(m.id, "moonshotai/Kimi-K3");
    const std::string ns = m.namespacedID();
    // Splits at the first slash: the provider comes from the prefix, and the rest, slash included,
    // becomes the model id.
    auto split = splitNamespacedID(ns);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->provider, ProviderID::together);
    EXPECT_EQ(split->modelID, "moonshotai/Kimi-K3");
    // Text with no slash, or whose first part is not a provider raw value, gives no result.
    EXPECT_FALSE(splitNamespacedID("gpt-4"));
    EXPECT_FALSE(splitNamespacedID("moonshotai/Kimi-K3"));
}

TEST(ModelCatalog, JsonForms) {
    AIModel m = row("openai/gpt-5.3-chat-latest");
    auto o = toJson(m);
    // Absent optionals are left out of the JSON.
    EXPECT_FALSE(o.contains("pricing"));
    EXPECT_FALSE(o.contains("maxOutputTokens"));
    EXPECT_FALSE(o.contains("customBaseURL"));
    EXPECT_EQ(aiModelFromJson(o).value(), m);

    // Every built-in row must survive a JSON round trip.
    for (const auto& r : ModelCatalogData::all()) EXPECT_EQ(aiModelFromJson(toJson(r)).value(), r);

    auto withURL = m;
    withURL.customBaseURL = "https://example.com/v1";
    EXPECT_EQ(aiModelFromJson(toJson(withURL)).value(), withURL);

    auto noLegacy = o;
    noLegacy.erase("isLegacy");
    EXPECT_FALSE(aiModelFromJson(noLegacy).ok());
    auto nullPricing = o;
    nullPricing["pricing"] = nullptr;
    // A null pricing reads as absent, unlike a missing required key, which fails the read.
    EXPECT_FALSE(aiModelFromJson(nullPricing).value().pricing);
    auto badProvider = o;
    badProvider["provider"] = "OpenAI";
    EXPECT_FALSE(aiModelFromJson(badProvider).ok());
    auto badCaps = o;
    badCaps["capabilities"].as_object().erase("tools");
    // The nested capabilities object must contain all of its keys.
    EXPECT_FALSE(aiModelFromJson(badCaps).ok());

    TokenUsage u{10, 20, std::nullopt};
    auto uj = toJson(u);
    // The optional third count is left out, leaving two keys.
    EXPECT_EQ(uj.size(), 2u);
    EXPECT_EQ(tokenUsageFromJson(uj).value(), u);
    TokenUsage r{1, 2, 3};
    EXPECT_EQ(tokenUsageFromJson(toJson(r)).value(), r);
    // A missing required count fails the read.
    EXPECT_FALSE(tokenUsageFromJson(boost::json::parse(R"({"inputTokens":1})")).ok());

    AIModel a = m, b = m;
    b.isRecommended = !a.isRecommended;
    // Equality compares isRecommended too.
    EXPECT_NE(a, b);
}

TEST(ModelCatalog, Ranking) {
    ModelCatalog cat;
    EXPECT_EQ(cat.all().size(), 170u);
    // With the built-in data, the default model is the first row of the catalog.
    EXPECT_EQ(cat.defaultModel()->namespacedID(), "openai/gpt-5.6-sol");
    auto openai = cat.models(ProviderID::openai);
    ASSERT_EQ(openai.size(), 27u);
    std::vector<std::string> ids;
    for (const auto& m : openai) ids.push_back(m.id);
    const std::vector<std::string> expected{"gpt-5.6-sol",
                                            "gpt-5.6-terra",
                                            "gpt-5.6-luna",
                                            "chat-latest",
                                            "gpt-5.5",
                                            "gpt-5.4",
                                            "gpt-5.4-mini",
                                            "gpt-5.4-nano",
                                            "gpt-5.3-chat-latest",
                                            "gpt-5.2",
                                            "gpt-5.2-chat-latest",
                                            "gpt-5.1",
                                            "gpt-5",
                                            "gpt-5-mini",
                                            "gpt-5-nano",
                                            "o3",
                                            "o4-mini",
                                            "o3-mini",
                                            "o1",
                                            "gpt-4.1",
                                            "gpt-4.1-mini",
                                            "gpt-4.1-nano",
                                            "gpt-4o",
                                            "gpt-4o-mini",
                                            "gpt-4-turbo",
                                            "gpt-4",
                                            "gpt-3.5-turbo"};
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(cat.models(ProviderID::custom).empty());
    EXPECT_FALSE(cat.cheapestModel(ProviderID::custom));

    cat.favoriteIDs.insert("gpt-4");
    auto fav = cat.models(ProviderID::openai);
    // A favourite moves to the front, and the other models keep their order behind it.
    EXPECT_EQ(fav.front().id, "gpt-4");
    EXPECT_EQ(fav[1].id, "gpt-5.6-sol");
    // The cheapest pick is the same one found without the favourite in the next test.
    EXPECT_EQ(cat.cheapestModel(ProviderID::openai)->id, "gpt-5.2-chat-latest");  // legacy never eligible
}

TEST(ModelCatalog, CheapestModelPerProvider) {
    ModelCatalog cat;
    const std::map<ProviderID, std::string> expected{
        {ProviderID::openai, "gpt-5.2-chat-latest"},
        {ProviderID::anthropic, "claude-haiku-4-5-20251001"},
        {ProviderID::xai, "grok-4.20-non-reasoning"},
        {ProviderID::mistral, "ministral-3b-latest"},
        {ProviderID::gemini, "gemma-4-26b-a4b-it"},
        {ProviderID::qwen, "qwen3-coder-plus"},
        {ProviderID::deepseek, "deepseek-v4-flash"},
        {ProviderID::kimi, "kimi-k2.5"},
        {ProviderID::perplexity, "sonar"},
        {ProviderID::together, "Qwen/Qwen3.5-9B"},
        {ProviderID::deepinfra, "meta-llama/Meta-Llama-3.1-8B-Instruct-Turbo"},
        {ProviderID::cerebras, "gpt-oss-120b"}};
    // One expected cheapest id per provider, checked for the twelve providers that have rows.
    for (const auto& [p, id] : expected) EXPECT_EQ(cat.cheapestModel(p)->id, id) << rawValue(p);

    // Equal prices: the model ranked first wins; a favourite decides the tie.
    ModelCatalog tie;
    // The built-in rows are removed, so only the two custom models compete.
    tie.builtIn.clear();
    AIModel a;
    a.id = "a";
    a.provider = ProviderID::custom;
    a.pricing = ModelPricing{1, 2};
    AIModel b = a;
    b.id = "b";
    b.isRecommended = true;
    tie.customModels = {a, b};
    // With equal prices, the recommended model b ranks first and wins.
    EXPECT_EQ(tie.cheapestModel(ProviderID::custom)->id, "b");
    tie.favoriteIDs.insert("a");
    // Marking a as a favourite puts it first, so it now wins the tie.
    EXPECT_EQ(tie.cheapestModel(ProviderID::custom)->id, "a");
    // The default still picks b, so the favourite does not decide the default.
    EXPECT_EQ(tie.defaultModel()->id, "b");
}
