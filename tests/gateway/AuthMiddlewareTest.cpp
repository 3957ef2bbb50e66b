#include "gateway/AuthMiddleware.h"

#include "core/json/Json.h"
#include "gateway/http/RouteRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo::gateway {
namespace {

using Kind = AuthMiddleware::Decision::Kind;

const std::string kGoodToken = "velmo-lk-GoodToken0123456789abcdefghijklmn";
const std::string kRevokedToken = "velmo-lk-RevokedToken456789abcdefghijklmn";

core::APIKeyRecord record(std::string name, const std::string& token, bool enabled) {
    core::APIKeyRecord r;
    r.id = name + "-id";
    r.name = std::move(name);
    r.tokenHash = core::APIKeyRecord::hash(token);
    r.tokenPrefix = token.substr(0, 12);
    r.enabled = enabled;
    return r;
}

RouteRequest request(providers::HeaderList headers) {
    RouteRequest r;
    r.method = HTTPMethod::fromText("POST");
    r.uri = "/v1/chat/completions";
    r.headers = std::move(headers);
    return r;
}

struct AuthCase {
    const char* name;
    providers::HeaderList headers;
    Kind kind;
    std::string message;                 // refusals
    std::optional<std::string> keyName;  // allowed
};

TEST(AuthMiddleware, ChecksBearerTokensAgainstTheKeyRecords) {
    const AuthMiddleware auth({record("revoked", kRevokedToken, false), record("good", kGoodToken, true)},
                              true);
    const std::string missing = AuthMiddleware::missingTokenMessage();

    const std::vector<AuthCase> cases = {
        {"no header", {}, Kind::unauthorized, missing, {}},
        {"other scheme", {{"Authorization", "Basic " + kGoodToken}}, Kind::unauthorized, missing, {}},
        {"scheme word alone", {{"Authorization", "Bearer"}}, Kind::unauthorized, missing, {}},
        {"scheme without space", {{"Authorization", "Bearer" + kGoodToken}}, Kind::unauthorized, missing, {}},
        {"empty token", {{"Authorization", "Bearer "}}, Kind::unauthorized, "Invalid API key.", {}},
        {"wrong token",
         {{"Authorization", "Bearer velmo-lk-nope"}},
         Kind::unauthorized,
         "Invalid API key.",
         {}},
        {"token in other letter case",
         {{"Authorization", "Bearer VELMO-LK-GOODTOKEN0123456789ABCDEFGHIJKLMN"}},
         Kind::unauthorized,
         "Invalid API key.",
         {}},
        {"revoked key",
         {{"Authorization", "Bearer " + kRevokedToken}},
         Kind::unauthorized,
         "This API key has been revoked.",
         {}},
        {"right token", {{"Authorization", "Bearer " + kGoodToken}}, Kind::allowed, {}, "good"},
        {"any case of name and scheme",
         {{"authorization", "BEARER " + kGoodToken}},
         Kind::allowed,
         {},
         "good"},
        {"spaces and tabs around the token",
         {{"Authorization", "Bearer   " + kGoodToken + " \t"}},
         Kind::allowed,
         {},
         "good"},
        {"unicode space separators trimmed",
         {{"Authorization", "Bearer \u3000" + kGoodToken + "\u00a0"}},
         Kind::allowed,
         {},
         "good"},
        {"line break is not trimmed",
         {{"Authorization", "Bearer " + kGoodToken + "\n"}},
         Kind::unauthorized,
         "Invalid API key.",
         {}},
        {"only the first field counts",
         {{"Authorization", "Bearer velmo-lk-nope"}, {"Authorization", "Bearer " + kGoodToken}},
         Kind::unauthorized,
         "Invalid API key.",
         {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = auth.authorize(request(c.headers));
        EXPECT_EQ(d.kind, c.kind);
        if (c.kind == Kind::allowed) {
            ASSERT_TRUE(d.key);
            EXPECT_EQ(d.key->name, *c.keyName);
        } else {
            EXPECT_FALSE(d.key);
            EXPECT_EQ(d.message, c.message);
        }
    }
    EXPECT_EQ(missing,
              "Missing bearer token. Pass a local router key: Authorization: Bearer velmo-lk-\u2026");
}

TEST(AuthMiddleware, OnlyTheFirstRecordHoldingTheHashCounts) {
    const AuthMiddleware auth({record("old", kGoodToken, false), record("new", kGoodToken, true)}, true);
    const auto d = auth.authorize(request({{"Authorization", "Bearer " + kGoodToken}}));
    EXPECT_EQ(d.kind, Kind::unauthorized);
    EXPECT_EQ(d.message, "This API key has been revoked.");
}

TEST(AuthMiddleware, WithoutKeysTheGatewayIsOpenToThisMachineOnly) {
    struct Case {
        const char* name;
        bool haveKeys;
        bool loopbackOnly;
        providers::HeaderList headers;
        Kind kind;
        std::string code;
    };
    const std::string bearer = "Bearer " + kGoodToken;
    const std::vector<Case> cases = {
        {"open: no headers at all", false, true, {}, Kind::allowed, {}},
        {"open: any token is ignored",
         false,
         true,
         {{"Authorization", "Bearer whatever"}},
         Kind::allowed,
         {}},
        {"open: loopback host and origin",
         false,
         true,
         {{"Host", "127.0.0.1:8787"}, {"Origin", "http://localhost:3000"}},
         Kind::allowed,
         {}},
        {"open: https loopback origin", false, true, {{"Origin", "https://127.0.0.1"}}, Kind::allowed, {}},
        {"open: IPv6 loopback origin", false, true, {{"Origin", "http://[::1]:5173"}}, Kind::allowed, {}},
        {"open: name under localhost",
         false,
         true,
         {{"Origin", "http://app.localhost:3000"}},
         Kind::allowed,
         {}},
        {"open: foreign origin",
         false,
         true,
         {{"Origin", "https://evil.example"}},
         Kind::forbidden,
         "local_key_required"},
        {"open: opaque origin", false, true, {{"Origin", "null"}}, Kind::forbidden, "local_key_required"},
        {"open: origin posing as localhost",
         false,
         true,
         {{"Origin", "http://localhost.evil.example"}},
         Kind::forbidden,
         "local_key_required"},
        {"open: path smuggled into origin",
         false,
         true,
         {{"Origin", "http://evil.example/.localhost"}},
         Kind::forbidden,
         "local_key_required"},
        {"open: extension origin",
         false,
         true,
         {{"Origin", "chrome-extension://abcdef"}},
         Kind::forbidden,
         "local_key_required"},
        {"open on the network: foreign origin still refused",
         false,
         false,
         {{"Origin", "https://evil.example"}},
         Kind::forbidden,
         "local_key_required"},
        {"keys: origin is not consulted",
         true,
         true,
         {{"Origin", "https://evil.example"}, {"Authorization", bearer}},
         Kind::allowed,
         {}},
        {"rebinding: foreign host",
         true,
         true,
         {{"Host", "evil.example:8787"}, {"Authorization", bearer}},
         Kind::forbidden,
         "host_not_allowed"},
        {"rebinding: open gateway too",
         false,
         true,
         {{"Host", "evil.example"}},
         Kind::forbidden,
         "host_not_allowed"},
        {"rebinding: loopback-looking name",
         true,
         true,
         {{"Host", "127.0.0.1.evil.example"}, {"Authorization", bearer}},
         Kind::forbidden,
         "host_not_allowed"},
        {"rebinding: other private address",
         true,
         true,
         {{"Host", "192.168.1.20:8787"}, {"Authorization", bearer}},
         Kind::forbidden,
         "host_not_allowed"},
        {"loopback hosts", true, true, {{"Host", "localhost"}, {"Authorization", bearer}}, Kind::allowed, {}},
        {"loopback 127/8",
         true,
         true,
         {{"Host", "127.1.2.3:80"}, {"Authorization", bearer}},
         Kind::allowed,
         {}},
        {"loopback IPv6", true, true, {{"Host", "[::1]:8787"}, {"Authorization", bearer}}, Kind::allowed, {}},
        {"network binding: any host",
         true,
         false,
         {{"Host", "192.168.1.20:8787"}, {"Authorization", bearer}},
         Kind::allowed,
         {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<core::APIKeyRecord> keys;
        if (c.haveKeys) keys.push_back(record("good", kGoodToken, true));
        const AuthMiddleware auth(std::move(keys), c.loopbackOnly);
        const auto d = auth.authorize(request(c.headers));
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.code, c.code);
        if (!c.haveKeys && d.kind == Kind::allowed) {
            EXPECT_FALSE(d.key);
        }
    }
}

TEST(AuthMiddleware, TheApplicationTokenCountsLikeAnEnabledKeyWithoutOpeningOrClosing) {
    const std::string appToken = "velmo-lk-ApplicationToken0123456789abcdef";
    const std::string appHash = core::APIKeyRecord::hash(appToken);
    struct Case {
        const char* name;
        std::vector<core::APIKeyRecord> keys;
        std::string applicationTokenHash;
        providers::HeaderList headers;
        Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"keys: the application token is accepted",
         {record("good", kGoodToken, true)},
         appHash,
         {{"Authorization", "Bearer " + appToken}},
         Kind::allowed,
         {}},
        {"only revoked keys: still accepted",
         {record("revoked", kRevokedToken, false)},
         appHash,
         {{"Authorization", "Bearer " + appToken}},
         Kind::allowed,
         {}},
        {"keys: a user key still works beside it",
         {record("good", kGoodToken, true)},
         appHash,
         {{"Authorization", "Bearer " + kGoodToken}},
         Kind::allowed,
         {}},
        {"keys: no token is still refused",
         {record("good", kGoodToken, true)},
         appHash,
         {},
         Kind::unauthorized,
         AuthMiddleware::missingTokenMessage()},
        {"keys: another token is still refused",
         {record("good", kGoodToken, true)},
         appHash,
         {{"Authorization", "Bearer velmo-lk-nope"}},
         Kind::unauthorized,
         "Invalid API key."},
        {"keys, no application token: an empty bearer is not a match",
         {record("good", kGoodToken, true)},
         {},
         {{"Authorization", "Bearer "}},
         Kind::unauthorized,
         "Invalid API key."},
        {"no keys: the gateway stays open", {}, appHash, {}, Kind::allowed, {}},
        {"no keys: the origin guard still holds",
         {},
         appHash,
         {{"Origin", "https://evil.example"}, {"Authorization", "Bearer " + appToken}},
         Kind::forbidden,
         std::string(AuthMiddleware::kOpenGatewayOriginMessage)},
        {"the host guard still holds",
         {record("good", kGoodToken, true)},
         appHash,
         {{"Host", "evil.example"}, {"Authorization", "Bearer " + appToken}},
         Kind::forbidden,
         std::string(AuthMiddleware::kHostNotAllowedMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AuthMiddleware auth(c.keys, true, c.applicationTokenHash);
        const auto d = auth.authorize(request(c.headers));
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.message, c.message);
        if (c.kind == Kind::allowed && c.headers.empty()) {
            EXPECT_FALSE(d.key);
        }
    }
    // The application's requests are accounted to no key record.
    const AuthMiddleware auth({record("good", kGoodToken, true)}, true, appHash);
    EXPECT_FALSE(auth.authorize(request({{"Authorization", "Bearer " + appToken}})).key);
}

TEST(AuthMiddleware, RefusalsBecomeOpenAIErrors) {
    struct Case {
        AuthMiddleware::Decision decision;
        int status;
        std::string type;
        std::string code;
    };
    const std::vector<Case> cases = {
        {AuthMiddleware::Decision::unauthorized("Invalid API key."), 401, "authentication_error",
         "invalid_api_key"},
        {AuthMiddleware::Decision::forbidden(std::string(AuthMiddleware::kHostNotAllowedMessage),
                                             "host_not_allowed"),
         403, "permission_error", "host_not_allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto r = c.decision.response();
        EXPECT_EQ(r.status.code, c.status);
        EXPECT_EQ(r.headers, (providers::HeaderList{{"Content-Type", "application/json"}}));
        const auto body = core::json::parse(r.body);
        ASSERT_TRUE(body && body->is_object());
        const auto& error = body->as_object().at("error").as_object();
        EXPECT_EQ(error.at("message").as_string(), c.decision.message);
        EXPECT_EQ(error.at("type").as_string(), c.type);
        EXPECT_EQ(error.at("code").as_string(), c.code);
        EXPECT_FALSE(error.contains("param"));
    }
}

}  // namespace
}  // namespace velmo::gateway
