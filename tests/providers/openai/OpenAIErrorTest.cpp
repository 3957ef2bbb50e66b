/*
 * Pins the exact bytes of OpenAI-style error bodies and the HTTP answers built around them. An
 * OpenAIError encodes to one compact JSON object whose keys inside "error" come out in
 * alphabetical order, with param and code left out when they hold no value but kept when set to an
 * empty string. Decoding each body gives back an equal value. The response builders put
 * Content-Type first and any caller headers after it, and fromProviderError maps each
 * ProviderError kind to a status, headers and body.
 */
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/OpenAIError.h"

#include "support/TranslatorTestHelpers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <string>

namespace bj = boost::json;
using velmo::core::ProviderID;
using velmo::providers::HeaderList;
using velmo::providers::HTTPStatus;
using velmo::providers::kInternalErrorBody;
using velmo::providers::OpenAIError;
using velmo::providers::ProviderError;
using velmo::providers::RouteResult;
using velmo::test::parseJSON;

TEST(OpenAIError, BodyBytes) {
    struct Case {
        OpenAIError error;
        std::string body;
    } cases[] = {
        {{{"Unknown request URL: GET /v2/x.", "invalid_request_error", std::nullopt, std::nullopt}},
         R"({"error":{"message":"Unknown request URL: GET /v2/x.","type":"invalid_request_error"}})"},
        {{{"m/1", "t", "p", "c"}}, R"({"error":{"code":"c","message":"m/1","param":"p","type":"t"}})"},
        {{{"only code", "t", std::nullopt, "c"}},
         R"({"error":{"code":"c","message":"only code","type":"t"}})"},
        {{{"quote \" and \\", "t", "", std::nullopt}},
         R"({"error":{"message":"quote \" and \\","param":"","type":"t"}})"},
    };
    for (const auto& c : cases) {
        // Compared byte for byte, so key order and escaping matter: "/" stays unescaped here,
        // while a quote and a backslash in the message are escaped.
        EXPECT_EQ(c.error.encode(), c.body);
        auto back = OpenAIError::fromJson(parseJSON(c.body));
        ASSERT_TRUE(back.ok()) << c.body;
        EXPECT_EQ(*back, c.error);
    }
}

TEST(OpenAIError, Answers) {
    const auto r =
        OpenAIError::response(HTTPStatus::fromCode(401), "Invalid API key.", "authentication_error",
                              std::nullopt, "invalid_api_key", {{"X-A", "1"}, {"X-B", "2"}});
    EXPECT_EQ(r.kind, RouteResult::Kind::complete);
    // fromCode fills in the reason phrase, so 401 yields Unauthorized.
    EXPECT_EQ(r.status, (HTTPStatus{401, "Unauthorized"}));
    EXPECT_EQ(r.headers, (HeaderList{{"Content-Type", "application/json"}, {"X-A", "1"}, {"X-B", "2"}}));
    EXPECT_EQ(
        r.body,
        R"({"error":{"code":"invalid_api_key","message":"Invalid API key.","type":"authentication_error"}})");

    struct NotFound {
        std::string id;
        std::string body;
    } notFound[] = {
        {"openai/gpt-9",
         R"({"error":{"code":"model_not_found","message":"The model `openai/gpt-9` does not exist or you do not )"
         R"(have access to it.","param":"model","type":"invalid_request_error"}})"},
        {"", R"({"error":{"code":"model_not_found","message":"The model `` does not exist or you do not )"
             R"(have access to it.","param":"model","type":"invalid_request_error"}})"},
    };
    // An empty id still produces a message, with the backticks left empty; the status stays 404
    // and only Content-Type is set.
    for (const auto& c : notFound) {
        const auto m = OpenAIError::modelNotFound(c.id);
        EXPECT_EQ(m.status, (HTTPStatus{404, "Not Found"}));
        EXPECT_EQ(m.headers, (HeaderList{{"Content-Type", "application/json"}}));
        EXPECT_EQ(m.body, c.body);
    }
}

TEST(OpenAIError, FromProviderError) {
    struct Case {
        ProviderError error;
        int status;
        HeaderList headers;
        std::string body;
    } cases[] = {
        {ProviderError::rateLimited(ProviderID::openai, 2.5),
         429,
         {{"Content-Type", "application/json"}, {"Retry-After", "3"}},
         R"({"error":{"code":"upstream_rate_limited","message":"OpenAI rate-limited the request. Retry in 3s.",)"
         R"("type":"rate_limit_error"}})"},
        {ProviderError::from(429, "", ProviderID::openai),
         429,
         {{"Content-Type", "application/json"}},
         R"({"error":{"code":"upstream_rate_limited","message":"OpenAI rate-limited the request.",)"
         R"("type":"rate_limit_error"}})"},
        {ProviderError::from(400, R"({"error":{"message":"bad / worse"}})", ProviderID::anthropic),
         400,
         {{"Content-Type", "application/json"}},
         R"({"error":{"message":"Anthropic rejected the request: bad / worse","type":"invalid_request_error"}})"},
        {ProviderError::cancelled(),
         499,
         {{"Content-Type", "application/json"}},
         R"({"error":{"code":"client_disconnected","message":"The client disconnected.","type":"api_error"}})"},
    };
    // A 2.5 s rate-limit delay comes out as 3 in both Retry-After and the message, and a 429
    // without a delay has neither. An Anthropic 400 carries the upstream error.message after a
    // provider-named prefix, and cancellation maps to 499.
    for (const auto& c : cases) {
        const auto r = OpenAIError::fromProviderError(c.error);
        EXPECT_EQ(r.status.code, c.status);
        EXPECT_EQ(r.headers, c.headers);
        EXPECT_EQ(r.body, c.body);
    }
    // The fallback internal error body has a message but no type key.
    EXPECT_EQ(kInternalErrorBody, R"({"error":{"message":"internal error"}})");
}
