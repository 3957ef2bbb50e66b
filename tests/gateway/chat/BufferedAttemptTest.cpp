// Whole answers from one whole upstream call.
#include "gateway/chat/BufferedAttempt.h"

#include "core/RequestLogEntry.h"
#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "providers/transport/OffloadPool.h"
#include "support/BusyOffloadPool.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gateway {
namespace {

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

// A 2xx answer counts only in its family's form: one without it (nothing in it, its answer
// member of the wrong kind, or answer members of the wrong types) is an invalid upstream answer
// whose message says what is wrong, recorded as a failure and passed to the next target of the
// chain; the sparse answers real providers send stay answers.
TEST_F(BufferedAttemptTest, AnswersWithoutTheirFamilysFormAreInvalid) {
    const char* gpt = "openai/gpt-5.5";
    const char* haiku = "anthropic/claude-haiku-4-5-20251001";
    const char* flash = "gemini/gemini-2.5-flash";
    const std::string noChoices = R"(response has no "choices" array of objects)";
    const std::string badChoices = R"(response's "choices" array holds no answer in the expected form)";
    struct Case {
        const char* model;
        const char* body;
        std::string detail;  // what the error says is wrong; empty for an answer
    };
    const Case cases[] = {
        {gpt, "{}", noChoices},
        {haiku, "{}", R"(response has no "content" array of objects)"},
        {flash, "{}", R"(response has no "candidates" array of objects)"},
        {gpt, R"({"choices":{},"usage":{"prompt_tokens":2,"completion_tokens":1}})", noChoices},
        {gpt, R"({"choices":[1]})", noChoices},
        {haiku, R"({"content":{"type":"text","text":"hi"},"stop_reason":"end_turn"})",
         R"(response has no "content" array of objects)"},
        {flash, R"({"candidates":{"content":{"parts":[{"text":"hi"}]}}})",
         R"(response has no "candidates" array of objects)"},
        // Answer members of the wrong types.
        {gpt, R"({"choices":[{"index":0,"message":7}]})", badChoices},
        {gpt,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":5},"finish_reason":"stop"}]})",
         badChoices},
        {gpt,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":3})",
         R"(response's "usage" is not an object)"},
        {haiku,
         R"({"content":[{"type":"text","text":5}],"stop_reason":"end_turn","usage":{"input_tokens":2,"output_tokens":1}})",
         R"(response's "content" array holds no answer in the expected form)"},
        {flash, R"({"candidates":[{"content":{"parts":[{"text":5}]},"finishReason":"STOP"}]})",
         R"(response's "candidates" array holds no answer in the expected form)"},
        // Answers.
        {gpt, R"({"choices":[],"usage":{"prompt_tokens":2,"completion_tokens":0,"total_tokens":2}})", ""},
        {gpt,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":null,"refusal":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":2,"completion_tokens":5,"total_tokens":7}})",
         ""},
        {haiku, R"({"content":[],"usage":{"input_tokens":2,"output_tokens":0}})", ""},
        {flash, R"({"usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":0}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.body);
        log->clear();
        const std::size_t before = upstream.requestCount();
        upstream.enqueue(MockResponse::json(200, c.body));
        const Answer a = run(route(), plainRequest(c.model));

        EXPECT_EQ(upstream.requestCount(), before + 1);  // not asked again
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        if (c.detail.empty()) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(logged[0].status, 200);
            EXPECT_EQ(logged[0].usage.inputTokens, 2);
            continue;
        }
        ASSERT_EQ(a.status, 502) << a.body;
        const auto error = a.json().at("error").as_object();
        EXPECT_EQ(error.at("code"), "upstream_invalid_response");
        EXPECT_NE(error.at("message").as_string().find(c.detail), std::string::npos) << error.at("message");
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(logged[0].errorMessage, std::string(error.at("message").as_string()));
        EXPECT_EQ(meter->records().back().status, 502);
    }

    // The next target of the chain answers instead.
    for (const char* first :
         {"{}", R"({"choices":[{"index":0,"message":{"role":"assistant","content":5}}]})"}) {
        SCOPED_TRACE(first);
        log->clear();
        upstream.enqueue(MockResponse::json(200, first));
        upstream.enqueue(MockResponse::json(
            200, R"({"candidates":[{"content":{"parts":[{"text":"from gemini"}]},"finishReason":"STOP"}]})"));
        expectNextTargetAnswered(run(route({{gpt, {flash}}}), plainRequest(gpt)), "from gemini");
    }
}

// A whole 2xx answer that holds the upstream's error, in each family's form: the client gets the
// upstream's words under the status its code or type names, the failure is recorded with them, and
// a rate limit or a server error is tried again first, as the same error with its HTTP status is.
// One too large to read on the worker is the same error, recorded, its message cut.
TEST_F(BufferedAttemptTest, SuccessAnswersHoldingAnErrorAreTheUpstreamsError) {
    const char* gpt = "openai/gpt-5.5";
    const std::string large(providers::OffloadPool::kInlineParseBytes, 'x');
    struct Case {
        const char* model;
        std::string body;
        int status;
        std::string message;
        const char* type;
        std::size_t tries;
    };
    const Case cases[] = {
        {gpt, R"({"error":{"message":"Slow down","type":"requests","code":429}})", 429, "Slow down",
         "requests", 3},
        {"anthropic/claude-haiku-4-5-20251001",
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", 502, "Overloaded",
         "overloaded_error", 3},
        {"gemini/gemini-2.5-flash",
         R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})", 400,
         "API key not valid.", "INVALID_ARGUMENT", 1},
        {gpt,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"error":7})",
         502, "OpenAI upstream error (HTTP 502).", "api_error", 3},
        {gpt, R"({"error":{"code":400,"message":")" + large + R"("}})", 400,
         large.substr(0, providers::ProviderError::kMaxUpstreamTextBytes), "invalid_request_error", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.body.substr(0, 80));
        log->clear();
        const std::size_t before = upstream.requestCount();
        for (std::size_t i = 0; i < c.tries; ++i) upstream.enqueue(MockResponse::json(200, c.body));
        const Answer a = run(route(), plainRequest(c.model));

        EXPECT_EQ(upstream.requestCount(), before + c.tries);
        ASSERT_EQ(a.status, c.status) << a.body.substr(0, 200);
        const auto error = a.json().at("error").as_object();
        EXPECT_EQ(std::string(error.at("message").as_string()), c.message);
        EXPECT_EQ(error.at("type"), c.type);
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, c.status);
        EXPECT_EQ(logged[0].errorMessage, c.message);
        EXPECT_EQ(meter->records().back().status, c.status);
    }
}

// A whole answer past the inline size is parsed, translated, written and previewed off the worker.
// The same answer padded past that size with whitespace must give the client, the meter and the
// log exactly what the small one gives, for every family and for the refusals.
TEST_F(BufferedAttemptTest, LargeAnswersGiveWhatSmallOnesGive) {
    const std::string padding(providers::OffloadPool::kInlineParseBytes + 1, ' ');
    const struct {
        std::string_view model;
        std::string_view answer;
        int status;
    } cases[] = {
        {"openai/gpt-5.5",
         R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}]})",
         200},
        {"anthropic/claude-haiku-4-5-20251001",
         R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"thinking","thinking":"Paris weather.","signature":"sig-1"},{"type":"text","text":"Let me look."},{"type":"tool_use","id":"toolu_big","name":"get_weather","input":{"city":"Paris"}}],"stop_reason":"tool_use","usage":{"input_tokens":12,"output_tokens":7}})",
         200},
        {"gemini/gemini-2.5-flash",
         R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hello"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":1,"totalTokenCount":5}})",
         200},
        {"gemini/gemini-2.5-flash", R"({"promptFeedback":{"blockReason":"SAFETY"}})", 400},
        {"openai/gpt-5.5", "[]", 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::string(c.answer.substr(0, 40)));
        std::vector<Answer> answers;
        std::vector<std::size_t> recorded;
        for (const bool large : {false, true}) {
            ChatContext ctx = context();
            const auto thinking = ctx.thinkingBlocks;
            const ChatCompletionsRoute r(std::move(ctx));
            upstream.enqueue(MockResponse::json(200, std::string(c.answer) + (large ? padding : "")));
            const std::size_t before = meter->records().size();
            answers.push_back(run(r, plainRequest(c.model)));
            recorded.push_back(meter->records().size() - before);
            EXPECT_EQ(answers.back().status, c.status) << answers.back().body;
            if (c.status != 200) continue;
            // The log shows the body the client got; the thinking is kept for the tool loop.
            EXPECT_EQ(entries().back().responseBody.text(),
                      core::RequestLogEntry::bodyText(answers.back().body));
            if (c.model.starts_with("anthropic/")) {
                EXPECT_TRUE(thinking->blocksFor("toolu_big"));
            }
        }
        EXPECT_EQ(canonical(answers[1].body), canonical(answers[0].body));
        EXPECT_EQ(recorded[1], recorded[0]);
        EXPECT_EQ(recorded[0], c.status == 400 ? 0u : 1u);
        if (c.status == 200) {
            const auto& records = meter->records();
            const auto& small = records[records.size() - 2];
            const auto& large = records.back();
            EXPECT_EQ(large.usage, small.usage);
            EXPECT_EQ(large.usageEstimated, small.usageEstimated);
        }
    }
}

// An answer whose own text is large: the client gets all of it, the log a preview cut at its limit,
// the meter the upstream's usage.
TEST_F(BufferedAttemptTest, LargeAnswerIsSentWholeAndPreviewedCut) {
    const std::string text(3 * providers::OffloadPool::kInlineParseBytes, 'x');
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":")" +
            text +
            R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":200000,"total_tokens":200003}})"));
    const Answer a = run(route(), plainRequest("openai/gpt-5.5"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content").as_string(), text);
    const std::string preview = entries().back().responseBody.text();
    EXPECT_EQ(preview, core::RequestLogEntry::bodyText(a.body));
    EXPECT_LE(preview.size(), core::RequestLogEntry::kBodyLimit);
    ASSERT_EQ(meter->records().size(), 1u);
    EXPECT_EQ(meter->records()[0].usage.outputTokens, 200000);
    EXPECT_FALSE(meter->records()[0].usageEstimated);
}

// A whole answer past the inline size that arrived complete has been charged by the provider, even
// when its client leaves while it is shaped off the worker: the disconnect is recorded (499) with
// the usage and cost the same answer gets when it is delivered, estimated usage included.
TEST_F(BufferedAttemptTest, AnAnswerWhoseClientLeftWhileItWasShapedKeepsItsUsageAndCost) {
    const std::string padding(providers::OffloadPool::kInlineParseBytes + 1, ' ');
    const struct {
        std::string_view model;
        std::string_view answer;
    } cases[] = {
        {"openai/gpt-5.5",
         R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1200,"completion_tokens":3400,"total_tokens":4600}})"},
        {"openai/gpt-5.5",  // no usage: the estimate is recorded, marked as one
         R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"Hello there"},"finish_reason":"stop"}]})"},
        {"anthropic/claude-haiku-4-5-20251001",
         R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"Hi"}],"stop_reason":"end_turn","usage":{"input_tokens":900,"output_tokens":77}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::string(c.answer.substr(0, 60)));
        log->clear();
        const ChatCompletionsRoute r = route();
        upstream.enqueue(MockResponse::json(200, std::string(c.answer)));
        ASSERT_EQ(run(r, plainRequest(c.model)).status, 200);

        // The large answer's job waits in the pool's queue while its client goes away.
        upstream.enqueue(MockResponse::json(200, std::string(c.answer) + padding));
        std::optional<test::BusyOffloadPool> busy(std::in_place);
        const Answer left = runLeaving(r, plainRequest(c.model), [&](const RecordingWriter&) {
            if (providers::OffloadPool::shared().queuedJobs() == 0) return false;
            busy.reset();
            return true;
        });
        EXPECT_EQ(left.status, 499);

        const auto logged = entries();
        ASSERT_EQ(logged.size(), 2u);
        const core::RequestLogEntry& delivered = logged[logged.size() - 2];
        const core::RequestLogEntry& undelivered = logged.back();
        EXPECT_EQ(delivered.status, 200);
        EXPECT_EQ(undelivered.status, 499);
        EXPECT_EQ(undelivered.errorMessage, "The client disconnected.");
        EXPECT_GT(delivered.usage.inputTokens + delivered.usage.outputTokens, 0);
        EXPECT_EQ(undelivered.usage, delivered.usage);
        EXPECT_EQ(undelivered.usageEstimated, delivered.usageEstimated);
        ASSERT_TRUE(delivered.estimatedCost);
        EXPECT_EQ(undelivered.estimatedCost, delivered.estimatedCost);
        EXPECT_TRUE(undelivered.responseBody.text().empty());
        const auto& records = meter->records();
        EXPECT_EQ(records.back().status, 499);
        EXPECT_EQ(records.back().usage, delivered.usage);
        EXPECT_EQ(records.back().estimatedCost, delivered.estimatedCost);
    }
}

}  // namespace
}  // namespace velmo::gateway
