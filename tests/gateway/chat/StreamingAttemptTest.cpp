// The streaming attempt: retries before the first upstream event, an answer that is no event
// stream, and a client that goes away while the attempt waits.
#include "gateway/chat/StreamingAttempt.h"

#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "providers/transport/OffloadPool.h"
#include "support/BusyOffloadPool.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using namespace std::chrono_literals;
using test::MockResponse;
using namespace chatfixture;

struct StreamingAttemptTest : ChatPipelineFixture {};

TEST_F(StreamingAttemptTest, RateLimitBeforeTheFirstEventIsRetriedAfterAJitteredWait) {
    upstream.enqueue(MockResponse::rateLimited());
    upstream.enqueue(MockResponse::sse(sse(
        {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"})));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.frames.back(), "[DONE]");
    EXPECT_EQ(upstream.requestCount(), 2u);
    EXPECT_EQ(*waits, (std::vector<std::chrono::nanoseconds>{500ms}));
    ASSERT_EQ(meter->records().size(), 1u);
    EXPECT_EQ(meter->records()[0].status, 200);
    // The time to first byte includes the failed try.
    EXPECT_TRUE(entries().at(0).upstreamTTFB.has_value());
}

TEST_F(StreamingAttemptTest, ServerErrorsExhaustTheTriesWithGrowingCaps) {
    for (int i = 0; i < 3; ++i) upstream.enqueue(MockResponse::json(503, R"({"error":{"message":"busy"}})"));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_error");
    EXPECT_EQ(upstream.requestCount(), 3u);
    EXPECT_EQ(*waits, (std::vector<std::chrono::nanoseconds>{500ms, 1000ms}));
    // A streaming attempt that failed for good before the commit is recorded as a failure, once.
    ASSERT_EQ(meter->records().size(), 1u);
    EXPECT_EQ(meter->records()[0].status, 502);
    EXPECT_TRUE(meter->records()[0].streamed);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].status, 502);
    EXPECT_TRUE(entries()[0].streamed);
    EXPECT_TRUE(entries()[0].errorMessage.has_value());
}

// A 200 that is no event stream (a captive portal's page, say) fails before the commit: the client
// gets an error answer, not an empty success.
TEST_F(StreamingAttemptTest, StreamedAnswerThatIsNoEventStreamIsAnInvalidUpstreamAnswer) {
    upstream.enqueue(
        MockResponse::json(200, "<html><body>Sign in</body></html>").withHeader("Content-Type", "text/html"));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));
    EXPECT_EQ(a.status, 502);
    EXPECT_FALSE(a.streamed);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
    EXPECT_EQ(upstream.requestCount(), 1u);
}

// An error the upstream sends in its stream before any content (as its first event, or after the
// role, the message start and pings) fails the try like an error status would: nothing of it
// reaches the client, and the try is retried under the policy, in every family.
TEST_F(StreamingAttemptTest, UpstreamErrorBeforeAnyContentFailsTheTry) {
    struct Case {
        const char* name;
        const char* model;
        std::string failing;
        std::string answering;
    };
    const Case cases[] = {
        {"openai, after the role chunk", "openai/gpt-5.5",
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
              R"({"error":{"message":"The server had an error","type":"server_error"}})",
              R"({"choices":[{"index":0,"delta":{"content":"never"},"finish_reason":"stop"}]})"}),
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"})},
        {"openai, as the first event", "openai/gpt-5.5",
         sse({R"({"error":{"message":"The server had an error","type":"server_error"}})"}),
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"})},
        {"anthropic, after the message start and a ping", "anthropic/claude-haiku-4-5-20251001",
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent("ping", R"({"type":"ping"})") +
             namedEvent("error",
                        R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent(
                 "content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})") +
             namedEvent("message_stop", R"({"type":"message_stop"})")},
        {"gemini, as the first event", "gemini/gemini-2.5-flash",
         sse({R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})"}),
         sse({R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        waits->clear();
        const std::size_t requests = upstream.requestCount();
        upstream.enqueue(MockResponse::sse(c.failing));
        upstream.enqueue(MockResponse::sse(c.answering));
        const Answer a = run(route(), streamRequest(c.model));

        ASSERT_EQ(a.status, 200);
        ASSERT_TRUE(a.streamed);
        std::string text;
        for (const std::string& frame : a.frames) {
            EXPECT_EQ(frame.find("error"), std::string::npos) << frame;
            EXPECT_EQ(frame.find("never"), std::string::npos) << frame;
            if (frame == "[DONE]") continue;
            const auto chunk = json::parse(frame);
            ASSERT_TRUE(chunk) << frame;
            for (const auto& choice : chunk->at("choices").as_array())
                if (const auto* content = choice.at("delta").as_object().if_contains("content"))
                    text += content->as_string();
        }
        EXPECT_EQ(text, "ok");
        EXPECT_EQ(a.frames.back(), "[DONE]");
        EXPECT_EQ(upstream.requestCount(), requests + 2);
        EXPECT_EQ(waits->size(), 1u);
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_EQ(entries()[0].status, 200);
    }
}

// Such an error ends the attempt as its case says: tries spent, the error answer in the upstream's
// words; a rejected key moves on to the next target at once; a refused request ends the request.
TEST_F(StreamingAttemptTest, UpstreamErrorBeforeAnyContentIsAnsweredOrFallsBack) {
    const std::string role = R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})";
    for (int i = 0; i < 3; ++i)
        upstream.enqueue(MockResponse::sse(
            sse({role, R"({"error":{"message":"The server had an error","type":"server_error"}})"})));
    Answer a = run(route(), streamRequest("openai/gpt-5.5"));
    EXPECT_EQ(a.status, 502);
    EXPECT_FALSE(a.streamed);
    EXPECT_EQ(a.json().at("error").at("message"), "The server had an error");
    EXPECT_EQ(a.json().at("error").at("type"), "server_error");
    EXPECT_EQ(upstream.requestCount(), 3u);

    upstream.enqueue(MockResponse::sse(
        sse({role, R"({"error":{"message":"Key revoked","type":"authentication_error"}})"})));
    upstream.enqueue(MockResponse::sse(namedEvent(
        "content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"fallback"}})")));
    a = run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}),
            streamRequest("openai/gpt-5.5"));
    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.streamed);
    EXPECT_NE(a.frames.front().find("fallback"), std::string::npos);
    EXPECT_EQ(upstream.requestCount(), 5u);

    upstream.enqueue(MockResponse::sse(
        sse({R"({"error":{"message":"messages: too long","type":"invalid_request_error"}})"})));
    a = run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}),
            streamRequest("openai/gpt-5.5"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("message"), "messages: too long");
    EXPECT_EQ(upstream.requestCount(), 6u);
}

// A stream that ends before any content and is no answer (events of another form, empty objects,
// no JSON at all, an Anthropic message that starts and ends without its stop) fails the try like
// an error before the content: nothing of it reached the client, so the chain's next target is
// tried, exactly as for the same request asked whole.
TEST_F(StreamingAttemptTest, StreamEndingBeforeAnyContentWithoutAnAnswerFallsBack) {
    const char* gpt = "openai/gpt-5.5";
    const char* haiku = "anthropic/claude-haiku-4-5-20251001";
    const std::string gptAnswer = sse(
        {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})",
         "[DONE]"});
    const std::string haikuAnswer =
        namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
        namedEvent("content_block_delta",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})") +
        namedEvent("message_stop", R"({"type":"message_stop"})");
    struct Case {
        const char* name;
        const char* model;
        std::string opening;
        const char* fallback;
        std::string answer;
    };
    const Case cases[] = {
        {"chunks of another form", gpt, sse({R"({"choices":{"delta":{"content":"x"}}})", "[DONE]"}), haiku,
         haikuAnswer},
        {"empty objects", gpt, sse({"{}", "{}", "[DONE]"}), haiku, haikuAnswer},
        {"no JSON", gpt, sse({"<html>busy</html>"}), haiku, haikuAnswer},
        {"a message start, then a clean end", haiku,
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent("ping", R"({"type":"ping"})"),
         gpt, gptAnswer},
        {"gemini, chunks of another form", "gemini/gemini-2.5-flash", sse({"{}", R"({"candidates":7})"}), gpt,
         gptAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        const std::size_t requests = upstream.requestCount();
        upstream.enqueue(MockResponse::sse(c.opening));
        upstream.enqueue(MockResponse::sse(c.answer));
        const Answer a = run(route({{c.model, {c.fallback}}}), streamRequest(c.model));

        ASSERT_EQ(a.status, 200);
        ASSERT_TRUE(a.streamed);
        for (const std::string& frame : a.frames) EXPECT_EQ(frame.find("error"), std::string::npos) << frame;
        EXPECT_EQ(a.frames.back(), "[DONE]");
        EXPECT_EQ(upstream.requestCount(), requests + 2);  // not retried: tried at the next target
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(logged[0].namespacedModelID, c.model);
        EXPECT_EQ(logged[1].status, 200);
        EXPECT_EQ(logged[1].namespacedModelID, c.fallback);
    }
}

TEST_F(StreamingAttemptTest, CancelledRequestStopsTheUpstreamAndStartsNoRetry) {
    // Waiting for the first event: the transfer ends at once and the request is not retried.
    MockResponse silent = MockResponse::sse("");
    silent.pieces.clear();
    silent.end = MockResponse::End::hold;
    upstream.enqueue(silent);
    Answer a = runLeaving(route(), streamRequest("openai/gpt-5.5"),
                          [&](const RecordingWriter&) { return upstream.requestCount() == 1; });
    EXPECT_EQ(a.status, 499);
    EXPECT_TRUE(upstream.waitForDisconnects(1));

    // Waiting between tries: the wait is cut short and no further try starts.
    upstream.enqueue(MockResponse::json(503, "{}"));
    ChatContext slowContext = context();
    std::atomic<bool> sleeping{false};
    slowContext.retryTiming.sleep = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
        sleeping = true;
        co_await t.async_wait(asio::use_awaitable);
    };
    const ChatCompletionsRoute slow(std::move(slowContext));
    a = runLeaving(slow, streamRequest("openai/gpt-5.5"),
                   [&](const RecordingWriter&) { return sleeping.load(); });
    EXPECT_EQ(a.status, 499);
    EXPECT_EQ(upstream.requestCount(), 2u);
    EXPECT_TRUE(meter->records().empty());
}

// A JSON error body in place of the stream, larger than is read on the transfer's worker, is read
// off it and is the upstream's error all the same: its code of 429 makes it a rate limit, retried
// and answered as one. A client that leaves while that body is read ends the request; the read
// still runs to its end on the pool, and nothing of the request outlives it.
TEST_F(StreamingAttemptTest, ALargeErrorBodyInPlaceOfTheStreamIsTheUpstreamsError) {
    const std::string body =
        R"({"error":{"message":"Slow down","type":"requests","code":429}})" + std::string(300 * 1024, ' ');
    for (int i = 0; i < 3; ++i) upstream.enqueue(MockResponse::json(200, body));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 429);
    EXPECT_FALSE(a.streamed);
    EXPECT_EQ(a.json().at("error").at("message"), "Slow down");
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_rate_limited");
    EXPECT_EQ(upstream.requestCount(), 3u);
    EXPECT_EQ(waits->size(), 2u);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].status, 429);
    EXPECT_EQ(entries()[0].errorMessage, "Slow down");

    for (int i = 0; i < 2; ++i) upstream.enqueue(MockResponse::json(200, body));
    std::optional<test::BusyOffloadPool> busy(std::in_place);
    const Answer left = runLeaving(route(), streamRequest("openai/gpt-5.5"), [&](const RecordingWriter&) {
        if (providers::OffloadPool::shared().queuedJobs() == 0) return false;
        busy.reset();  // the read starts as the client leaves
        return true;
    });
    EXPECT_EQ(left.status, 499);
}

}  // namespace
}  // namespace velmo::gateway
