#include "providers/ProviderError.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

using velmo::core::ProviderID;
using velmo::providers::NetworkFailure;
using velmo::providers::ProviderError;
using Kind = ProviderError::Kind;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

}  // namespace

// Status x body x provider -> case, sentence and OpenAI wire form, in one table.
TEST(ProviderError, ClassificationAndWireForms) {
    const std::string html = "<html>" + repeat("x", 994);  // 1,000 bytes
    struct Case {
        int status;
        std::string body;
        ProviderID provider;
        Kind kind;
        std::string sentence;
        int wireStatus;
        std::string type;
        std::optional<std::string> code;
        std::string wireMessage;
    } cases[] = {
        {401, R"({"error":{"message":"bad key"}})", ProviderID::openai, Kind::invalidAPIKey,
         "Invalid API key for OpenAI.", 401, "authentication_error", "invalid_provider_key",
         "The stored OpenAI API key was rejected upstream. Update it in Velmo Router \u2192 Keys."},
        {403, "", ProviderID::gemini, Kind::invalidAPIKey, "Invalid API key for Google Gemini.", 401,
         "authentication_error", "invalid_provider_key",
         "The stored Google Gemini API key was rejected upstream. Update it in Velmo Router \u2192 Keys."},
        {400, R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: too big"}})",
         ProviderID::anthropic, Kind::badRequest, "Anthropic rejected the request: max_tokens: too big.", 400,
         "invalid_request_error", std::nullopt, "Anthropic rejected the request: max_tokens: too big"},
        {404, R"({"detail":"Not Found"})", ProviderID::mistral, Kind::badRequest,
         "Mistral rejected the request: Not Found.", 400, "invalid_request_error", std::nullopt,
         "Mistral rejected the request: Not Found"},
        {422, html, ProviderID::together, Kind::badRequest,
         "Together AI rejected the request: " + html.substr(0, 300) + ".", 400, "invalid_request_error",
         std::nullopt, "Together AI rejected the request: " + html.substr(0, 300)},
        // Invalid UTF-8 gives no message: the wire form ends in a full stop instead.
        {400, "\xff\xfe bad", ProviderID::xai, Kind::badRequest, "xAI rejected the request.", 400,
         "invalid_request_error", std::nullopt, "xAI rejected the request."},
        {429, R"({"error":{"message":"slow down"}})", ProviderID::deepseek, Kind::rateLimited,
         "DeepSeek rate limited \u2014 please retry shortly.", 429, "rate_limit_error",
         "upstream_rate_limited", "DeepSeek rate-limited the request."},
        {503, R"({"error":{"message":"overloaded"}})", ProviderID::openai, Kind::serverError,
         "OpenAI server error (503): overloaded.", 502, "api_error", "upstream_error",
         "OpenAI upstream error (HTTP 503)."},
        // An empty body is a present, empty message.
        {500, "", ProviderID::openai, Kind::serverError, "OpenAI server error (500): .", 502, "api_error",
         "upstream_error", "OpenAI upstream error (HTTP 500)."},
        {405, "nope", ProviderID::kimi, Kind::serverError, "Kimi server error (405): nope.", 502, "api_error",
         "upstream_error", "Kimi upstream error (HTTP 405)."},
        {302, "", ProviderID::qwen, Kind::serverError, "Alibaba Qwen server error (302): .", 502, "api_error",
         "upstream_error", "Alibaba Qwen upstream error (HTTP 302)."},
        {402, R"({"error":"no credit"})", ProviderID::perplexity, Kind::serverError,
         "Perplexity server error (402): no credit.", 502, "api_error", "upstream_error",
         "Perplexity upstream error (HTTP 402)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
        const auto e = ProviderError::from(c.status, c.body, c.provider);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.provider(), c.provider);
        EXPECT_EQ(e.errorDescription(), c.sentence);
        const auto w = e.openAIWire();
        EXPECT_EQ(w.status, c.wireStatus);
        EXPECT_EQ(w.type, c.type);
        EXPECT_EQ(w.code, c.code);
        EXPECT_EQ(w.message, c.wireMessage);
    }
    // The classification never fills a delay, and a server error keeps its own status.
    EXPECT_FALSE(ProviderError::from(429, "", ProviderID::openai).retryAfter());
    EXPECT_EQ(ProviderError::from(405, "", ProviderID::openai).status(), 405);
}

// The cases that do not come from an HTTP status.
TEST(ProviderError, SentencesAndWireFormsOfOtherCases) {
    struct Case {
        ProviderError error;
        std::string sentence;
        ProviderError::Wire wire;
    } cases[] = {
        {ProviderError::rateLimited(ProviderID::openai, 2.5),
         "OpenAI rate limited \u2014 retry in 3s.",
         {429, "rate_limit_error", "upstream_rate_limited", "OpenAI rate-limited the request. Retry in 3s."}},
        {ProviderError::rateLimited(ProviderID::openai, 1.4),
         "OpenAI rate limited \u2014 retry in 1s.",
         {429, "rate_limit_error", "upstream_rate_limited", "OpenAI rate-limited the request. Retry in 1s."}},
        {ProviderError::networkError({true, "Operation timed out"}),
         "Network error: Operation timed out",
         {504, "api_error", "upstream_timeout", "The upstream request timed out."}},
        {ProviderError::networkError({false, "Could not resolve host"}),
         "Network error: Could not resolve host",
         {502, "api_error", "upstream_unreachable",
          "Could not reach the upstream provider: Could not resolve host"}},
        {ProviderError::invalidResponse(ProviderID::cerebras, "response is not a JSON object"),
         "Unexpected response from Cerebras: response is not a JSON object",
         {502, "api_error", "upstream_invalid_response",
          "Unexpected response from Cerebras: response is not a JSON object"}},
        {ProviderError::missingAPIKey(ProviderID::deepinfra),
         "No API key configured for DeepInfra. Add one in Settings \u2192 Providers & Keys.",
         {401, "authentication_error", "missing_provider_key",
          "No DeepInfra API key is configured. Add one in Velmo Router \u2192 Keys."}},
        {ProviderError::noModelAvailable(ProviderID::anthropic),
         "No model available for Anthropic.",
         {404, "invalid_request_error", "model_not_found", "No model available for Anthropic."}},
        {ProviderError::cancelled(),
         "Generation stopped.",
         {499, "api_error", "client_disconnected", "The client disconnected."}},
        {ProviderError::badRequest(ProviderID::openai, std::nullopt),
         "OpenAI rejected the request.",
         {400, "invalid_request_error", std::nullopt, "OpenAI rejected the request."}},
        {ProviderError::serverError(ProviderID::openai, 500, std::nullopt),
         "OpenAI server error (500).",
         {502, "api_error", "upstream_error", "OpenAI upstream error (HTTP 500)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(c.error.errorDescription(), c.sentence);
        EXPECT_EQ(c.error.openAIWire(), c.wire);
    }
}

TEST(ProviderError, NonFiniteDelayCountsAsUnknown) {
    for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto e = ProviderError::rateLimited(ProviderID::openai, d);
        EXPECT_FALSE(e.retryAfter());
        EXPECT_EQ(e.errorDescription(), "OpenAI rate limited \u2014 please retry shortly.");
    }
}

TEST(ProviderError, ExtractMessageRules) {
    struct Case {
        std::string body;
        std::optional<std::string> message;
    } cases[] = {
        {R"({"error":{"message":"A"},"message":"B"})", "A"},
        {R"({"error":"A","message":"B"})", "A"},
        // An "error" object without a message string falls through to the top-level keys.
        {R"({"error":{"code":5},"message":"B","detail":"C"})", "B"},
        {R"({"detail":"C"})", "C"},
        // A "detail" array matches nothing: the raw text is the message.
        {R"({"detail":[{"loc":"x"}]})", R"({"detail":[{"loc":"x"}]})"},
        {R"([{"error":{"message":"first"}},{"error":{"message":"second"}}])", "first"},
        {"[]", "[]"},
        {R"([{"error":{"message":"m"}},1])", R"([{"error":{"message":"m"}},1])"},
        {R"("just a string")", R"("just a string")"},
        {"", ""},
        {"Bad Gateway", "Bad Gateway"},
        {"\xc3\x28", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProviderError::extractMessage(c.body), c.message) << c.body;
}

// The raw text is limited to 300 bytes. A cut that would split a multi-byte character is moved back
// to the character's start, so the message survives; text that is not UTF-8 still gives none.
TEST(ProviderError, RawMessageCutAtCharacterBoundary) {
    // 299 ASCII bytes then "é" (2 bytes): the 300-byte prefix ends inside "é".
    const std::string straddle = repeat("a", 299) + "\xc3\xa9" + "tail";
    EXPECT_EQ(ProviderError::extractMessage(straddle), repeat("a", 299));
    // A 4-byte character straddling the cut at each of its inner positions.
    for (std::size_t lead : {297u, 298u, 299u}) {
        const std::string body = repeat("b", lead) + "\xf0\x9f\x98\x80" + "zz";
        EXPECT_EQ(ProviderError::extractMessage(body), repeat("b", lead)) << lead;
    }
    // A character ending exactly at byte 300 is kept whole.
    const std::string exact = repeat("c", 298) + "\xc3\xa9" + "more";
    EXPECT_EQ(ProviderError::extractMessage(exact), repeat("c", 298) + "\xc3\xa9");

    const auto e = ProviderError::from(500, straddle, ProviderID::openai);
    EXPECT_EQ(e.errorDescription(), "OpenAI server error (500): " + repeat("a", 299) + ".");

    // Not UTF-8 at all: a long run of continuation bytes, a stray byte inside, an overlong form.
    for (const std::string& bad :
         {repeat("\x80", 400), "ok " + std::string("\xff") + repeat("a", 400), std::string("\xc0\xaf")}) {
        EXPECT_EQ(ProviderError::extractMessage(bad), std::nullopt);
        EXPECT_EQ(ProviderError::from(500, bad, ProviderID::openai).errorDescription(),
                  "OpenAI server error (500).");
    }
}

// Every text an error keeps from the upstream (a message of its error body, its in-stream message
// and type, a detail quoted from its answer) is cut to kMaxUpstreamTextBytes at a character
// boundary, into a string of its own size, so that a hostile upstream cannot make each error (and
// each request log entry holding it) megabytes long.
TEST(ProviderError, UpstreamTextsAreBoundedAtACharacterBoundary) {
    constexpr std::size_t kMax = ProviderError::kMaxUpstreamTextBytes;
    const std::string kept = repeat("a", kMax - 2);
    const std::string huge =
        kept + "\xf0\x9f\x98\x80" + repeat("z", 2 << 20);  // a 4-byte character at the cut
    const std::string quoted = "\"" + huge + "\"";

    for (const std::string& body : {R"({"error":{"message":)" + quoted + "}}", R"({"error":)" + quoted + "}",
                                    R"({"message":)" + quoted + "}", R"({"detail":)" + quoted + "}",
                                    R"([{"error":{"message":)" + quoted + "}}]"}) {
        EXPECT_EQ(ProviderError::extractMessage(body), kept) << body.substr(0, 20);
        EXPECT_EQ(ProviderError::from(400, body, ProviderID::openai).openAIWire().message,
                  "OpenAI rejected the request: " + kept);
        EXPECT_EQ(ProviderError::from(503, body, ProviderID::openai).message(), kept);
    }

    struct Case {
        const char* name;
        ProviderError error;
        std::string kept;
    };
    const Case cases[] = {
        {"in-stream message", ProviderError::inStream(502, ProviderID::openai, huge, std::nullopt), kept},
        {"server error", ProviderError::serverError(ProviderID::openai, 502, huge), kept},
        {"bad request", ProviderError::badRequest(ProviderID::openai, huge), kept},
        {"at the limit", ProviderError::serverError(ProviderID::openai, 502, kept + "\xc3\xa9"),
         kept + "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.error.message());
        EXPECT_EQ(*c.error.message(), c.kept);
        EXPECT_LE(c.error.message()->capacity(), 2 * kMax);
    }
    const auto inStream = ProviderError::inStream(503, ProviderID::openai, huge, huge);
    EXPECT_EQ(inStream.openAIWire().message, kept);
    EXPECT_EQ(inStream.openAIWire().type, kept);
    EXPECT_LE(inStream.streamMessage()->capacity(), 2 * kMax);
    const auto invalid = ProviderError::invalidResponse(ProviderID::openai, huge);
    EXPECT_EQ(invalid.detail(), kept);
    EXPECT_EQ(invalid.openAIWire().message, "Unexpected response from OpenAI: " + kept);
}
