// Whole answers from one whole upstream call.
#include "gateway/chat/BufferedAttempt.h"

#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/json/value.hpp>

#include <gtest/gtest.h>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using test::MockResponse;
using namespace chatfixture;

struct BufferedAttemptTest : ChatPipelineFixture {};

TEST_F(BufferedAttemptTest, BufferedAnswersAreNormalisedOrRefused) {
    // An OpenAI-compatible answer without usage carries the estimate, and is recorded as estimated.
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}]})"));
    Answer a = run(route(), plainRequest("openai/gpt-5.5"));
    ASSERT_EQ(a.status, 200);
    auto body = a.json();
    EXPECT_EQ(body.at("id"), "cmpl-up");
    EXPECT_EQ(body.at("model"), "openai/gpt-5.5");
    EXPECT_EQ(
        canonical(json::write(body.at("usage"), json::Style::compact)),
        canonical(
            R"({"completion_tokens":1,"prompt_tokens":3,"total_tokens":4,"x_velmo":{"usage_estimated":true}})"));
    ASSERT_EQ(meter->records().size(), 1u);
    EXPECT_TRUE(meter->records()[0].usageEstimated);
    EXPECT_EQ(json::parse(upstream.requests().at(0).body)->at("stream"), false);

    // A blocked Gemini prompt is a bad request, answered at once and never recorded.
    upstream.enqueue(MockResponse::json(200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"));
    a = run(route({{"gemini/gemini-2.5-flash", {"openai/gpt-5.5"}}}),
            plainRequest("gemini/gemini-2.5-flash"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("message"),
              "Google Gemini rejected the request: Gemini blocked the prompt (reason: SAFETY)");
    EXPECT_EQ(meter->records().size(), 1u);

    // An answer that is not a JSON object fails the attempt with a recorded 502.
    upstream.enqueue(MockResponse::json(200, "[]"));
    a = run(route(), plainRequest("openai/gpt-5.5"));
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
    EXPECT_EQ(entries().back().status, 502);
}

}  // namespace
}  // namespace velmo::gateway
