#include "app/ChainReach.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using velmo::core::AIModel;
using velmo::core::kMaxTriedFallbacks;
using velmo::core::ProviderID;
using velmo::core::RouterConfig;

namespace {

// `prefix` followed by `i` (appended: g++ 12 at -O3 warns falsely on `"literal" + std::string`).
std::string numbered(const char* prefix, std::size_t i) {
    std::string text(prefix);
    text.append(std::to_string(i));
    return text;
}

// "openai/m0" ... "openai/m<n-1>".
std::vector<AIModel> catalogOf(std::size_t n) {
    std::vector<AIModel> catalog;
    for (std::size_t i = 0; i < n; ++i) {
        AIModel model;
        model.id = numbered("m", i);
        model.provider = ProviderID::openai;
        catalog.push_back(std::move(model));
    }
    return catalog;
}

// The fallbacks "openai/m1" ... "openai/m<count>".
std::vector<std::string> fallbacks(std::size_t count) {
    std::vector<std::string> chain;
    for (std::size_t i = 1; i <= count; ++i) chain.push_back(numbered("openai/m", i));
    return chain;
}

}  // namespace

// Only the entries a request would really try count: one more than it tries is left out, while
// entries it skips (unknown, disabled, repeated, the model itself) take no place. An alias counts
// as the model it names.
TEST(ChainReach, CountsOnlyTheEntriesARequestTries) {
    const std::vector<AIModel> catalog = catalogOf(kMaxTriedFallbacks + 3);
    RouterConfig disabled;
    disabled.setDisabled(true, "openai/m3");
    RouterConfig aliased;
    ASSERT_TRUE(aliased.setAlias("fast", numbered("openai/m", kMaxTriedFallbacks + 1)));
    auto with = [](std::vector<std::string> chain, const std::string& extra) {
        chain.push_back(extra);
        return chain;
    };
    const std::vector<std::string> full = fallbacks(kMaxTriedFallbacks);
    struct Case {
        const char* name;
        RouterConfig config;
        std::vector<std::string> chain;
        bool leavesOut;
    } cases[] = {
        {"as many as tried", {}, full, false},
        {"one more", {}, fallbacks(kMaxTriedFallbacks + 1), true},
        {"one more, unknown", {}, with(full, "openai/none"), false},
        {"one more, a repeat", {}, with(full, "openai/m1"), false},
        {"one more, the model itself", {}, with(full, "openai/m0"), false},
        {"one more, but one disabled", disabled, fallbacks(kMaxTriedFallbacks + 1), false},
        {"one more, by alias", aliased, with(full, "fast"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmo::app::chainLeavesModelsUntried(catalog, c.config, "openai/m0", c.chain), c.leavesOut);
    }
    // A model the catalog does not carry is never asked for by a request.
    EXPECT_FALSE(
        velmo::app::chainLeavesModelsUntried(catalog, {}, "openai/gone", fallbacks(kMaxTriedFallbacks + 2)));
}
