// A streamed request whose first content is slow to come: past the opening's hold the client gets
// the head and comment lines while the attempts go on unseen (tries, retry waits, fallbacks), then
// the answer, or the error frame when every attempt failed; a client that leaves meanwhile cancels
// them at once.
#include "gateway/chat/PendingStream.h"

#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "providers/transport/OffloadPool.h"
#include "support/BusyOffloadPool.h"
#include "support/MockUpstream.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using namespace std::chrono_literals;
using test::MockResponse;
using namespace chatfixture;

const char* const kHaiku = "anthropic/claude-haiku-4-5-20251001";

struct PendingStreamTest : ChatPipelineFixture {
    // A hold and an interval short enough for a test; retry waits really slept (briefly), so
    // that the client is seen to be kept waiting through them too.
    ChatCompletionsRoute shortHoldRoute(RequestRouter::ChainMap chains = {}) {
        ChatContext c = context(std::move(chains));
        c.retryPolicy.openingHold = 30ms;
        c.retryPolicy.keepAliveInterval = 20ms;
        c.retryTiming.sleep = [](std::chrono::nanoseconds) -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, 60ms);
            co_await t.async_wait(asio::use_awaitable);
        };
        return ChatCompletionsRoute(std::move(c));
    }
};

// An event stream that sends `opening`, then after `silence` the rest.
MockResponse slowStream(std::string opening, std::chrono::milliseconds silence, std::string rest) {
    MockResponse r = MockResponse::sse(std::move(opening));
    r.pieces.push_back({std::move(rest), silence});
    return r;
}

std::string textOf(const Answer& a) {
    std::string text;
    for (const std::string& frame : a.frames) {
        if (frame == "[DONE]") continue;
        const auto chunk = json::parse(frame);
        if (!chunk || !chunk->is_object() || !chunk->as_object().contains("choices")) continue;
        for (const auto& choice : chunk->at("choices").as_array())
            if (const auto* content = choice.at("delta").as_object().if_contains("content"))
                text += content->as_string();
    }
    return text;
}

// In every family, what comes before the content (the role, the message start and pings, a usage
// chunk) followed by a silence: the client is not left without a byte, and then gets the whole
// answer as it would have without the wait.
TEST_F(PendingStreamTest, SilenceBeforeTheFirstContentIsFilledWithCommentLines) {
    struct Case {
        const char* model;
        std::string opening;
        std::string rest;
    };
    const Case cases[] = {
        {"openai/gpt-5.5", sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"}),
         sse({R"({"choices":[{"index":0,"delta":{"content":"ok"},"finish_reason":"stop"}]})", "[DONE]"})},
        {kHaiku,
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent("ping", R"({"type":"ping"})"),
         namedEvent("content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})") +
             namedEvent("message_stop", R"({"type":"message_stop"})")},
        {"gemini/gemini-2.5-flash", sse({R"({"usageMetadata":{"promptTokenCount":3}})"}),
         sse({R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        log->clear();
        upstream.enqueue(slowStream(c.opening, 400ms, c.rest));
        const Answer a = run(shortHoldRoute(), streamRequest(c.model));

        ASSERT_EQ(a.status, 200);
        ASSERT_TRUE(a.streamed);
        EXPECT_GE(a.comments, 2u);  // one with the head, more while the silence lasted
        EXPECT_EQ(textOf(a), "ok");
        EXPECT_EQ(a.frames.back(), "[DONE]");
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_EQ(entries()[0].status, 200);
    }
    EXPECT_EQ(meter->activeStreams(), 0);
}

// Once the head went out, a failure still retries (the waits included) and falls back, unseen:
// the client gets comment lines, then the fallback's answer and nothing of the failed tries.
TEST_F(PendingStreamTest, FailuresAfterTheHeadStillRetryAndFallBackUnseen) {
    const std::string role = sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"});
    MockResponse cut = slowStream(role, 150ms, ": still here\n\n");
    cut.end = MockResponse::End::reset;
    upstream.enqueue(cut);                                                         // retried
    upstream.enqueue(MockResponse::json(503, R"({"error":{"message":"busy"}})"));  // retried
    MockResponse refused = MockResponse::json(401, R"({"error":{"message":"bad key"}})");
    refused.pieces.front().delay = 100ms;
    upstream.enqueue(refused);  // falls back
    upstream.enqueue(MockResponse::sse(
        namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
        namedEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"fallback"}})") +
        namedEvent("message_stop", R"({"type":"message_stop"})")));
    const Answer a = run(shortHoldRoute({{"openai/gpt-5.5", {kHaiku}}}), streamRequest("openai/gpt-5.5"));

    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.streamed);
    EXPECT_GE(a.comments, 2u);
    EXPECT_EQ(textOf(a), "fallback");
    for (const std::string& frame : a.frames) EXPECT_EQ(frame.find("error"), std::string::npos) << frame;
    EXPECT_EQ(upstream.requestCount(), 4u);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].status, 401);
    EXPECT_EQ(logged[1].status, 200);
}

// When every attempt failed after the head went out, the last failure reaches the client as the
// error frame and "[DONE]" (no status can be given any more), and each failure is recorded.
TEST_F(PendingStreamTest, EveryAttemptFailingAfterTheHeadEndsWithTheErrorFrame) {
    for (int i = 0; i < 2; ++i) {
        MockResponse refused = MockResponse::json(401, R"({"error":{"message":"bad key"}})");
        refused.pieces.front().delay = 150ms;
        upstream.enqueue(refused);
    }
    const Answer a = run(shortHoldRoute({{"openai/gpt-5.5", {kHaiku}}}), streamRequest("openai/gpt-5.5"));

    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.streamed);
    EXPECT_GE(a.comments, 2u);
    ASSERT_EQ(a.frames.size(), 2u);
    const auto error = json::parse(a.frames[0])->as_object().at("error").as_object();
    EXPECT_EQ(error.at("type"), "authentication_error");
    EXPECT_NE(error.at("message").as_string().find("Anthropic"), std::string::npos);
    EXPECT_EQ(a.frames[1], "[DONE]");
    EXPECT_EQ(upstream.requestCount(), 2u);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].status, 401);
    EXPECT_EQ(logged[1].status, 401);
    ASSERT_EQ(meter->records().size(), 2u);
}

// The hold counts from the request's arrival, not from the start of its attempts: a request whose
// large body waited to be parsed until past the hold gets the head at once, and an early failure
// then comes as the error frame.
TEST_F(PendingStreamTest, TheHoldCountsFromTheRequestsArrival) {
    upstream.enqueue(MockResponse::json(401, R"({"error":{"message":"bad key"}})"));
    const std::string body =
        R"({"model":"openai/gpt-5.5","stream":true,"messages":[{"role":"user","content":")" +
        std::string(providers::OffloadPool::kInlineParseBytes, 'a') + R"("}]})";
    // The pool is held until the body's parse has waited in its queue for longer than the hold.
    std::optional<test::BusyOffloadPool> busy(std::in_place);
    std::thread releaser([&busy] {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (providers::OffloadPool::shared().queuedJobs() == 0 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        busy.reset();
    });
    const Answer a = run(shortHoldRoute(), body);
    releaser.join();

    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(a.streamed);
    EXPECT_GE(a.comments, 1u);
    ASSERT_EQ(a.frames.size(), 2u);
    EXPECT_EQ(json::parse(a.frames[0])->at("error").at("type"), "authentication_error");
    EXPECT_EQ(a.frames[1], "[DONE]");
    EXPECT_EQ(upstream.requestCount(), 1u);
}

// However the client goes away after the head went out (a write that fails, the connection's
// cancellation, an answer dropped before its body runs), the attempts end with it.
TEST_F(PendingStreamTest, ClientLeavingWhileItWaitsCancelsTheAttempts) {
    for (Leave how : {Leave::failWrites, Leave::cancel, Leave::dropAnswer}) {
        SCOPED_TRACE(static_cast<int>(how));
        const std::size_t before = upstream.requestCount();
        const std::size_t disconnects = upstream.disconnectsMidResponse();
        MockResponse silent = MockResponse::sse(
            sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"}));
        silent.end = MockResponse::End::hold;
        upstream.enqueue(silent);
        // Leaves once the upstream has the request and, unless the answer is dropped unread, the
        // head and a comment went out. Returns only once nothing is left running: the attempts
        // ended with the client.
        const Answer a = runLeaving(
            shortHoldRoute({{"openai/gpt-5.5", {kHaiku}}}), streamRequest("openai/gpt-5.5"),
            [&](const RecordingWriter& writer) {
                return upstream.requestCount() > before &&
                       (how == Leave::dropAnswer || !writer.parts.empty());
            },
            how);
        ASSERT_TRUE(a.streamed);
        if (how == Leave::dropAnswer) {
            EXPECT_EQ(a.comments, 0u);
        } else {
            EXPECT_GE(a.comments, 1u);
            EXPECT_TRUE(a.routineFailed) << "the body ended as if the attempts had";
        }
        EXPECT_TRUE(a.frames.empty());
        EXPECT_TRUE(upstream.waitForDisconnects(disconnects + 1));
        EXPECT_EQ(upstream.requestCount(), before + 1);  // no retry, no fallback
    }
    EXPECT_TRUE(meter->records().empty());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(meter->activeStreams(), 0);
}

}  // namespace
}  // namespace velmo::gateway
