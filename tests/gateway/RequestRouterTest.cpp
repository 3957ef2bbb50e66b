/*
 * Checks how RequestRouter maps a requested model id to a built-in catalog row. It covers plain
 * and provider-prefixed ids, aliases followed one level deep, ids found under two providers, and
 * the disabled set. It also covers the exposed model list, copying a router, and the 404 JSON body
 * built from a RoutingError. Each resolve case gives either the expected namespaced id or the
 * expected error kind, id and candidates, and the loop checks whichever half is set.
 */
#include "gateway/RequestRouter.h"

#include "core/ModelCatalogData.h"
#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo::gateway {
namespace {

using Kind = RequestRouter::RoutingError::Kind;

// Builds a router over the whole built-in catalog with the given aliases and disabled namespaced
// ids. The last argument is the chain map, left empty here.
RequestRouter builtInRouter(RequestRouter::AliasMap aliases = {}, RequestRouter::IDSet disabled = {}) {
    return RequestRouter(core::ModelCatalogData::all(), std::move(aliases), std::move(disabled), {});
}

// One table row. Exactly one of namespacedID and error is set. errorID and candidates are compared
// only when error is set.
struct ResolveCase {
    const char* name;
    std::string id;
    std::optional<std::string> namespacedID;  // expected success
    std::optional<Kind> error;                // expected failure
    std::string errorID;
    std::vector<std::string> candidates;
};

TEST(RequestRouter, ResolvesTheBuiltInCatalog) {
    // The aliases cover these cases: one to a plain id, one to another alias (not followed), one
    // shadowing a real model id, and one whose target does not exist. Only "openai/o3" is
    // disabled.
    const RequestRouter router =
        builtInRouter({{"fast", "gpt-5.5"},
                       {"chain", "fast"},
                       {"gpt-4o", "openai/gpt-5.5"},  // an alias named like a model hides that model
                       {"nowhere", "openai/not-a-model"},
                       {"pro", "anthropic/claude-opus-5"}},
                      {"openai/o3"});

    // "deepinfra/anthropic/claude-opus-5" splits at the first slash into a known provider and the
    // model id "anthropic/claude-opus-5". "google/..." has no known prefix, so the whole string is
    // looked up as a model id. A disabled error names the namespaced id even when asked by plain
    // id, while an alias error names the alias as asked.
    const std::vector<ResolveCase> cases = {
        {"plain id", "gpt-5.5", "openai/gpt-5.5", {}, {}, {}},
        {"namespaced id", "anthropic/claude-opus-5", "anthropic/claude-opus-5", {}, {}, {}},
        {"provider prefix wins over a model id holding a slash",
         "deepinfra/anthropic/claude-opus-5",
         "deepinfra/anthropic/claude-opus-5",
         {},
         {},
         {}},
        {"unknown prefix is a plain id",
         "google/gemini-2.5-pro",
         "deepinfra/google/gemini-2.5-pro",
         {},
         {},
         {}},
        {"alias", "fast", "openai/gpt-5.5", {}, {}, {}},
        {"alias to namespaced id", "pro", "anthropic/claude-opus-5", {}, {}, {}},
        {"alias hides model id", "gpt-4o", "openai/gpt-5.5", {}, {}, {}},
        {"bare id under two providers",
         "deepseek-v4-pro",
         {},
         Kind::ambiguousModel,
         "deepseek-v4-pro",
         {"qwen/deepseek-v4-pro", "deepseek/deepseek-v4-pro"}},
        {"namespaced under the wrong provider",
         "openai/gpt-oss-120b",
         {},
         Kind::unknownModel,
         "openai/gpt-oss-120b",
         {}},
        {"other provider reaches its own row",
         "together/openai/gpt-oss-120b",
         "together/openai/gpt-oss-120b",
         {},
         {},
         {}},
        {"empty model after the slash", "openai/", {}, Kind::unknownModel, "openai/", {}},
        {"provider prefix is case-sensitive", "OpenAI/gpt-5.5", {}, Kind::unknownModel, "OpenAI/gpt-5.5", {}},
        {"model id is case-sensitive", "GPT-5.5", {}, Kind::unknownModel, "GPT-5.5", {}},
        {"alias of an alias is not followed", "chain", {}, Kind::unknownModel, "chain", {}},
        {"unknown alias target names the alias", "nowhere", {}, Kind::unknownModel, "nowhere", {}},
        {"empty id", "", {}, Kind::unknownModel, "", {}},
        {"disabled by plain id", "o3", {}, Kind::disabledModel, "openai/o3", {}},
        {"disabled by namespaced id", "openai/o3", {}, Kind::disabledModel, "openai/o3", {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = router.resolve(c.id);
        // Both the reported id and the row's own namespaced id are checked, so the result and the
        // row it points to agree.
        if (c.namespacedID) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->namespacedID, *c.namespacedID);
            EXPECT_EQ(r->model.namespacedID(), *c.namespacedID);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, *c.error);
            EXPECT_EQ(r.error().id, c.errorID);
            EXPECT_EQ(r.error().candidates, c.candidates);
        }
    }
}

TEST(RequestRouter, AmbiguityIsDecidedBeforeTheDisabledCheck) {
    // The disabled row is one of the two candidates, yet the answer is still ambiguity, with both
    // candidates listed.
    const RequestRouter router = builtInRouter({}, {"qwen/deepseek-v4-pro"});
    const auto r = router.resolve("deepseek-v4-pro");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::ambiguousModel);
    EXPECT_EQ(r.error().candidates.size(), 2u);

    // An alias whose target is ambiguous reports the alias name, not the target.
    const auto viaAlias = builtInRouter({{"ds", "deepseek-v4-pro"}}).resolve("ds");
    ASSERT_FALSE(viaAlias.ok());
    EXPECT_EQ(viaAlias.error().id, "ds");
}

// The exposed list has the catalog's length and order. An alias adds no row, and only the one
// disabled row carries the flag.
TEST(RequestRouter, ExposedModelsListEveryRowWithItsDisabledFlag) {
    const RequestRouter router = builtInRouter({{"fast", "gpt-5.5"}}, {"openai/gpt-5.5"});
    const auto exposed = router.exposedModels();
    ASSERT_EQ(exposed.size(), core::ModelCatalogData::all().size());
    std::size_t disabled = 0;
    for (std::size_t i = 0; i < exposed.size(); ++i) {
        EXPECT_EQ(exposed[i].namespacedID, core::ModelCatalogData::all()[i].namespacedID());
        if (exposed[i].disabled) {
            ++disabled;
            EXPECT_EQ(exposed[i].namespacedID, "openai/gpt-5.5");
        }
    }
    EXPECT_EQ(disabled, 1u);
}

// Both copies hand out the same catalog object, and the copy still resolves the alias it was built
// with.
TEST(RequestRouter, CopiesShareTheirTables) {
    const RequestRouter a = builtInRouter({{"fast", "gpt-5.5"}});
    const RequestRouter b = a;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(&a.catalog(), &b.catalog());
    EXPECT_TRUE(b.resolve("fast").ok());
}

core::json::Style sorted() {
    return core::json::Style::sorted;
}

// All three error kinds answer 404 with code model_not_found. A disabled model gets the same words
// as an unknown one, so the two cannot be told apart from the answer.
TEST(RequestRouter, RoutingErrorsAreAnsweredWithTheExactErrors) {
    struct Case {
        RequestRouter::RoutingError error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{Kind::ambiguousModel, "deepseek-v4-pro", {"qwen/deepseek-v4-pro", "deepseek/deepseek-v4-pro"}},
         "The model `deepseek-v4-pro` is ambiguous \u2014 use a namespaced ID: qwen/deepseek-v4-pro, "
         "deepseek/deepseek-v4-pro."},
        {{Kind::unknownModel, "nope", {}},
         "The model `nope` does not exist or you do not have access to it."},
        {{Kind::disabledModel, "openai/o3", {}},
         "The model `openai/o3` does not exist or you do not have access to it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = routingErrorResponse(c.error);
        // complete means a whole buffered body, not a stream.
        EXPECT_EQ(result.kind, providers::RouteResult::Kind::complete);
        EXPECT_EQ(result.status.code, 404);
        EXPECT_EQ(result.headers, (providers::HeaderList{{"Content-Type", "application/json"}}));
        const auto body = core::json::parse(result.body);
        ASSERT_TRUE(body);
        boost::json::object expected{{"error",
                                      {{"message", c.message},
                                       {"type", "invalid_request_error"},
                                       {"param", "model"},
                                       {"code", "model_not_found"}}}};
        // Both sides are written with sorted keys, so member order in the answer does not affect
        // the comparison.
        EXPECT_EQ(core::json::write(*body, sorted()), core::json::write(expected, sorted()));
    }
}

}  // namespace
}  // namespace velmo::gateway
