// The route table's dispatch: preflight, health, authentication before the path check, the model
// list and single-model queries, the 404 text, and the CORS fields on every kind of answer.
#include "gateway/Routes.h"

#include "core/ModelCatalogData.h"
#include "core/PersistenceService.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "core/json/Json.h"
#include "core/text/UTF8.h"
#include "providers/transport/StreamingService.h"
#include "support/MockUpstream.h"
#include "support/RunAwaitable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <fstream>

namespace velmo::gateway {
namespace {

namespace bj = boost::json;
using providers::HeaderList;
using test::MockResponse;

// The CORS fields, in order. A preflight answers exactly these, and every other answer ends with
// them.
const HeaderList kCORSFields{
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Authorization, Content-Type, OpenAI-Beta, X-Requested-With"},
    {"Access-Control-Max-Age", "600"},
};

// Copies the last four headers and compares them with kCORSFields. For example, with six headers
// it compares entries 2 to 5. The size check comes first, so a shorter list is false before the
// iterator is moved back.
bool endsWithCORS(const HeaderList& headers) {
    return headers.size() >= kCORSFields.size() &&
           HeaderList(headers.end() - static_cast<std::ptrdiff_t>(kCORSFields.size()), headers.end()) ==
               kCORSFields;
}

// A body that fails to parse is reported with its text as a nonfatal failure, and a null value is
// returned.
bj::value bodyJSON(const RouteResult& r) {
    auto v = core::json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : bj::value();
}

// Each test gets a fresh temporary data folder. keys is read by the provider-key callback on every
// call, so a key added after the table is built is still seen.
struct RoutesTest : ::testing::Test {
    test::TempDir dir;
    std::map<core::ProviderID, std::string> keys;  // what the key lookup answers

    // Every table gets its own usage meter and request log store, and is bound to loopback only.
    Routes table(GatewayConfig config = {}) {
        return Routes::build(std::move(config), dir.path(), /*loopbackOnly=*/true,
                             std::make_shared<core::UsageMeter>(), std::make_shared<core::RequestLogStore>(),
                             [this](core::ProviderID p) -> ChatContext::ProviderKeyAnswer {
                                 auto it = keys.find(p);
                                 // A provider with no entry answers an empty optional rather than
                                 // an error. The chat route then answers 401 missing_provider_key,
                                 // as the chat test shows.
                                 if (it == keys.end()) return std::optional<std::string>();
                                 return std::optional<std::string>(it->second);
                             });
    }

    // The Host header comes first and any extra headers are appended after it. The handler's
    // awaitable is run to completion before the result is returned.
    static RouteResult send(const Routes& routes, std::string method, std::string uri, std::string body = {},
                            HeaderList extra = {}) {
        RouteRequest request;
        request.method = HTTPMethod::fromText(method);
        request.uri = std::move(uri);
        request.headers = {{"Host", "127.0.0.1:8787"}};
        for (auto& h : extra) request.headers.push_back(std::move(h));
        request.body = std::move(body);
        return test::runAwaitable(routes.handle(std::move(request)));
    }

    // A configuration with one local key; returns its token.
    static std::string withKey(GatewayConfig& config) {
        // The stored record goes into the configuration. Only the returned token authenticates
        // against it.
        auto generated = core::APIKeyRecord::generate("test");
        config.localKeys.push_back(generated.record);
        return generated.token;
    }
};

// The expected 404 text. path is the request path without its query, with its case and trailing
// slash kept as sent.
std::string unknownURL(const std::string& method, const std::string& path) {
    return "Unknown request URL: " + method + " " + path +
           ". The router serves /v1/chat/completions, /v1/models, and /health.";
}

// A preflight needs no token, even on a table with a key. Known, unknown and queried paths all get
// 204 and exactly the four CORS fields.
TEST_F(RoutesTest, PreflightAnswersEveryPathWithExactlyTheFourCORSFields) {
    GatewayConfig locked;
    withKey(locked);
    for (const Routes& routes : {table(), table(locked)}) {
        for (const char* uri : {"/v1/chat/completions", "/nowhere", "/health?x=1"}) {
            const auto r = send(routes, "OPTIONS", uri);
            EXPECT_EQ(r.status.code, 204) << uri;
            EXPECT_EQ(r.headers, kCORSFields) << uri;
            EXPECT_TRUE(r.body.empty()) << uri;
        }
    }
}

// Two tables: open has no local key, and closed has one.
TEST_F(RoutesTest, AuthenticationComesBeforeThePathAndUnknownPathsGet404) {
    GatewayConfig locked;
    const std::string token = withKey(locked);
    const Routes open = table(), closed = table(locked);

    // With a key: 401 before any path check, the health check excepted.
    for (const char* uri : {"/nowhere", "/v1/models", "/v1/models/openai/gpt-4o"}) {
        const auto r = send(closed, "GET", uri);
        EXPECT_EQ(r.status.code, 401) << uri;
        EXPECT_EQ(bodyJSON(r).at("error").at("code"), "invalid_api_key");
        EXPECT_TRUE(endsWithCORS(r.headers));
    }
    // The health check answers 200 on both tables without a token, and HEAD gets the same headers
    // as GET.
    for (const char* method : {"GET", "HEAD"}) {
        for (const Routes* routes : {&open, &closed}) {
            const auto r = send(*routes, method, "/health");
            EXPECT_EQ(r.status.code, 200) << method;
            EXPECT_EQ(r.headers, send(*routes, "GET", "/health").headers) << method;
        }
    }

    // Without one, or with the token: the 404 text names the method and the path as written.
    struct Case {
        const char* method;
        const char* uri;
        const char* path;
    } cases[] = {
        {"GET", "/nowhere?x=1", "/nowhere"},  {"GET", "/v1/chat/completions", "/v1/chat/completions"},
        {"POST", "/v1/models", "/v1/models"}, {"PUT", "/v1/models/", "/v1/models/"},
        {"POST", "/health", "/health"},       {"HEAD", "/health/", "/health/"},
        {"GET", "/health/", "/health/"},      {"GET", "/V1/models", "/V1/models"},
    };
    // The closed table gets the bearer token, so each request passes authentication and reaches
    // the path check. The cases show that method, trailing slash and case all count: POST
    // /v1/models, GET on the chat path, "/health/" and "/V1/models" are all unknown.
    for (const auto& c : cases) {
        for (const Routes* routes : {&open, &closed}) {
            HeaderList auth;
            if (routes == &closed) auth.push_back({"Authorization", "Bearer " + token});
            const auto r = send(*routes, c.method, c.uri, {}, auth);
            EXPECT_EQ(r.status.code, 404) << c.method << " " << c.uri;
            const auto error = bodyJSON(r).at("error");
            EXPECT_EQ(std::string(error.at("message").as_string()), unknownURL(c.method, c.path));
            EXPECT_EQ(error.at("type"), "invalid_request_error");
            const auto* code = error.as_object().if_contains("code");
            // An unknown URL has no code member, or a null one.
            EXPECT_TRUE(!code || code->is_null());
            EXPECT_TRUE(endsWithCORS(r.headers));
        }
    }
}

// The plain request is the reference answer for the escaped form.
TEST_F(RoutesTest, SingleModelIdsArePercentDecodedWhenTheyDecodeToText) {
    const Routes routes = table();
    const auto plain = send(routes, "GET", "/v1/models/openai/gpt-4o");
    ASSERT_EQ(plain.status.code, 200) << plain.body;
    EXPECT_EQ(bodyJSON(plain).at("id"), "openai/gpt-4o");
    // "%2F" decodes to a slash, so the escaped id gets the same body byte for byte.
    const auto escaped = send(routes, "GET", "/v1/models/openai%2Fgpt-4o");
    EXPECT_EQ(escaped.body, plain.body);
    EXPECT_TRUE(endsWithCORS(escaped.headers));

    // Broken escapes, and escapes that decode to bytes that are not UTF-8, are looked up as written;
    // the answer is valid JSON text naming the id as asked.
    for (const char* id : {"gpt%zz", "gpt%4", "%FF%FE", "%C3"}) {
        const auto r = send(routes, "GET", std::string("/v1/models/") + id);
        EXPECT_EQ(r.status.code, 404) << id;
        EXPECT_TRUE(core::text::isValidUTF8(r.body)) << id;
        const auto error = bodyJSON(r).at("error");
        EXPECT_EQ(error.at("code"), "model_not_found") << id;
        EXPECT_NE(std::string(error.at("message").as_string()).find(id), std::string::npos) << r.body;
    }
    // Nothing after the prefix: the single-model route with an empty id.
    const auto empty = send(routes, "GET", "/v1/models/");
    EXPECT_EQ(empty.status.code, 404);
    EXPECT_EQ(bodyJSON(empty).at("error").at("code"), "model_not_found");
}

// One alias targets a namespaced id and one targets a plain id. One model is disabled.
TEST_F(RoutesTest, TheListShowsAliasesOnTheirTargetAndLeavesDisabledModelsOut) {
    GatewayConfig config;
    config.routing.aliases = {{"fast", "openai/gpt-4o"}, {"plain", "gpt-5.5"}};
    config.routing.disabledIDs = {"openai/gpt-5.5"};
    const Routes routes = table(config);

    const auto list = bodyJSON(send(routes, "GET", "/v1/models"));
    const auto& data = list.at("data").as_array();
    // One entry fewer than the catalog: only the disabled model is left out.
    EXPECT_EQ(data.size(), core::ModelCatalogData::all().size() - 1);
    std::size_t aliased = 0;
    for (const auto& e : data) {
        EXPECT_NE(e.at("id"), "openai/gpt-5.5");
        // Every entry carries the same created value as the first.
        EXPECT_EQ(e.at("created"), data.front().at("created"));
        // Only an alias that targets a namespaced id is shown, under x_velmo.alias on its target's
        // entry.
        if (const auto* alias = e.at("x_velmo").as_object().if_contains("alias")) {
            ++aliased;
            EXPECT_EQ(e.at("id"), "openai/gpt-4o");
            EXPECT_EQ(*alias, "fast");
        }
    }
    EXPECT_EQ(aliased, 1u);  // the alias of a plain id is shown nowhere
    // The health answer's model count matches the listed entries, so it leaves the disabled model
    // out too.
    EXPECT_EQ(bodyJSON(send(routes, "GET", "/health")).at("models").as_int64(),
              static_cast<std::int64_t>(data.size()));

    // An alias answers its target's entry, without the alias; a disabled model is unknown.
    const auto viaAlias = bodyJSON(send(routes, "GET", "/v1/models/fast"));
    EXPECT_EQ(viaAlias.at("id"), "openai/gpt-4o");
    EXPECT_FALSE(viaAlias.at("x_velmo").as_object().contains("alias"));
    const auto disabled = send(routes, "GET", "/v1/models/openai/gpt-5.5");
    const auto unknown = send(routes, "GET", "/v1/models/openai/gpt-none");
    EXPECT_EQ(disabled.status.code, 404);
    // A disabled model and an unknown one give the same error code.
    EXPECT_EQ(bodyJSON(disabled).at("error").at("code"), bodyJSON(unknown).at("error").at("code"));
}

// No provider key is set yet, so the first request fails before any upstream call.
TEST_F(RoutesTest, ChatAnswersCarryCORSWhetherErrorsOrStreams) {
    const Routes routes = table();
    // No key for the provider: an error answer.
    const auto missing = send(routes, "POST", "/v1/chat/completions",
                              R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(missing.status.code, 401);
    EXPECT_EQ(bodyJSON(missing).at("error").at("code"), "missing_provider_key");
    EXPECT_TRUE(endsWithCORS(missing.headers));

    // A streamed answer.
    test::MockUpstream upstream;
    // Points the OpenAI upstream at the mock server for the rest of this test.
    test::ScopedEnv origin("VELMO_UPSTREAM_OPENAI", upstream.origin().c_str());
    // This is set after the table is built, which works only because the callback reads keys at
    // call time.
    keys[core::ProviderID::openai] = "sk-test";
    upstream.enqueue(MockResponse::sse(
        "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"gpt-4o\","
        "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"hi\"},\"finish_reason\":null}]}\n\n"
        "data: [DONE]\n\n"));
    const auto streamed =
        send(routes, "POST", "/v1/chat/completions",
             R"({"model":"openai/gpt-4o","stream":true,"messages":[{"role":"user","content":"hi"}]})");
    // A streamed answer still ends with the CORS fields.
    EXPECT_EQ(streamed.kind, RouteResult::Kind::stream);
    EXPECT_EQ(streamed.status.code, 200);
    EXPECT_TRUE(endsWithCORS(streamed.headers));
}

// An empty key list is written to disk while the configuration passed in has one key. The 401
// shows the table follows the configuration, not the file.
TEST_F(RoutesTest, TheTableIsBuiltFromTheConfigurationItIsGiven) {
    // The keys file on disk says "open"; the configuration the start decided on has a key.
    std::ofstream(dir.path() / "local-keys.json") << "[]";
    GatewayConfig config;
    const std::string token = withKey(config);
    const Routes routes = table(config);
    EXPECT_EQ(send(routes, "GET", "/v1/models").status.code, 401);
    EXPECT_EQ(send(routes, "GET", "/v1/models", {}, {{"Authorization", "Bearer " + token}}).status.code, 200);
}

// The lookup is built once and then called repeatedly. Each call sees the vault's current
// contents, as the values sk-1 and then sk-2 show.
TEST_F(RoutesTest, TheVaultLookupReadsTheFileOnEveryCall) {
    const auto lookup = Routes::vaultKeyLookup(dir.path());
    ASSERT_TRUE(lookup(core::ProviderID::openai));
    // The outer result means the read succeeded. The inner nullopt means there is no key.
    EXPECT_EQ(*lookup(core::ProviderID::openai), std::nullopt);  // no vault: no key

    // The machine id file is set through this variable before any vault is written.
    test::ScopedEnv idFile("VELMO_MACHINE_ID_FILE", (dir.path() / "machine-id").c_str());
    std::ofstream(dir.path() / "machine-id") << "0123456789abcdef\n";
    const core::SecureKeyStore vault(dir.path() / "vault.vl");
    ASSERT_TRUE(vault.saveKeys({{"openai", "sk-1"}}));
    EXPECT_EQ(*lookup(core::ProviderID::openai), "sk-1");
    ASSERT_TRUE(vault.saveKeys({{"openai", "sk-2"}}));
    EXPECT_EQ(*lookup(core::ProviderID::openai), "sk-2");

    // Overwriting the vault with other bytes makes the lookup fail as corrupted instead of
    // answering that there is no key.
    std::ofstream(dir.path() / "vault.vl", std::ios::trunc) << "damaged";
    auto damaged = lookup(core::ProviderID::openai);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, core::SecureKeyStore::VaultError::Kind::corrupted);

    // No data folder: never a vault in the working directory.
    EXPECT_EQ(*Routes::vaultKeyLookup({})(core::ProviderID::openai), std::nullopt);
}

}  // namespace
}  // namespace velmo::gateway
