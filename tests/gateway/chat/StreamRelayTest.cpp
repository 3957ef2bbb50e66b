// The stream relay against the real transport and a scripted loopback upstream: each provider
// family reaches the client as the exact chunk sequence, frames are batched without being held
// back, and a failure after the commit becomes an error frame; every outcome is accounted.
#include "gateway/chat/StreamRelay.h"

#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "gateway/http/RouteRequest.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using namespace std::chrono_literals;
using providers::RouteResult;
using test::MockResponse;
using namespace chatfixture;

struct StreamRelayTest : ChatPipelineFixture {};

// The text a chunk frame's deltas carry.
std::string deltaText(const boost::json::object& chunk) {
    std::string text;
    for (const auto& choice : chunk.at("choices").as_array())
        if (const auto* content = choice.at("delta").as_object().if_contains("content"))
            text += content->as_string();
    return text;
}

TEST_F(StreamRelayTest, AnthropicStreamIsRelayedAsOpenAIChunksAndAccounted) {
    upstream.enqueue(MockResponse::sse(
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":2}}})"
        "\n\n"
        "event: content_block_start\n"
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
        "\n\n"
        "event: content_block_delta\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi/there"}})"
        "\n\n"
        "event: message_delta\n"
        R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"
        "\n\n"
        "event: message_stop\n"
        R"(data: {"type":"message_stop"})"
        "\n\n",
        40));
    const Answer a = run(route(), streamRequest("anthropic/claude-haiku-4-5-20251001", true));

    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.streamed);
    const std::string m =
        R"("model":"anthropic\/claude-haiku-4-5-20251001","object":"chat.completion.chunk")";
    EXPECT_EQ(
        canonicalFrames(a.frames),
        (std::vector<std::string>{
            canonical(
                R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}],)" +
                m + "}"),
            canonical(R"({"choices":[{"delta":{"content":"Hi\/there"},"finish_reason":null,"index":0}],)" +
                      m + "}"),
            canonical(R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}],)" + m + "}"),
            canonical(
                R"({"choices":[],)" + m +
                R"(,"usage":{"completion_tokens":3,"prompt_tokens":12,"prompt_tokens_details":{"cached_tokens":2},"total_tokens":15}})"),
            "[DONE]"}));

    const auto sent = upstream.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/messages");
    EXPECT_EQ(sent[0].header("x-api-key"), "sk-test-anthropic");
    EXPECT_EQ(json::parse(sent[0].body)->as_object().at("stream"), true);

    const auto records = meter->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, 200);
    EXPECT_TRUE(records[0].streamed);
    EXPECT_EQ(records[0].usage, (core::TokenUsage{12, 3, std::nullopt}));
    EXPECT_FALSE(records[0].usageEstimated);
    ASSERT_TRUE(records[0].estimatedCost);
    EXPECT_DOUBLE_EQ(*records[0].estimatedCost, (12 * 1.0 + 3 * 5.0) / 1e6);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].upstreamTTFB.has_value());
    EXPECT_EQ(logged[0].responseBody, "Hi/there");
    EXPECT_EQ(meter->activeStreams(), 0);
}

// A burst of upstream events is relayed in few writes, every frame complete and in order; a lone
// event is written while the upstream stays open, without waiting for more.
TEST_F(StreamRelayTest, BurstOfEventsIsBatchedInOrderAndALoneEventIsNotHeldBack) {
    constexpr int kDeltas = 2000;
    std::string body =
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"usage":{"input_tokens":1}}})"
        "\n\n";
    for (int i = 0; i < kDeltas; ++i)
        body += R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"t)" +
                std::to_string(i) + "\\n\"}}\n\n";
    body += R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"
            "\n\n"
            R"(data: {"type":"message_stop"})"
            "\n\n";
    upstream.enqueue(MockResponse::sse(body));
    const Answer a = run(route(), streamRequest("anthropic/claude-haiku-4-5-20251001"));

    ASSERT_EQ(a.frames.size(), kDeltas + 3u);  // role, the deltas, finish, [DONE]
    for (int i = 0; i < kDeltas; ++i) {
        const auto chunk = json::parse(a.frames[i + 1]);
        ASSERT_TRUE(chunk) << a.frames[i + 1];
        ASSERT_EQ(chunk->at("choices").at(0).at("delta").at("content").as_string(),
                  std::string("t").append(std::to_string(i)).append("\n"));
    }
    EXPECT_EQ(json::parse(a.frames[kDeltas + 1])->at("choices").at(0).at("finish_reason"), "stop");
    EXPECT_EQ(a.frames.back(), "[DONE]");
    // The events arrive in a few reads of the upstream, and the relay writes at most once per read
    // it waited for, plus the 64 KiB cap.
    EXPECT_LT(a.writes, a.frames.size() / 10);

    // One event, then the upstream holds the stream open: the client gets its chunk meanwhile.
    MockResponse lone = MockResponse::sse(sse({R"({"choices":[{"index":0,"delta":{"content":"alone"}}]})"}));
    lone.end = MockResponse::End::hold;
    upstream.enqueue(lone);
    RecordingWriter writer;
    bool seen = false;
    asio::io_context io;
    asio::cancellation_signal cancel;
    RouteRequest request;
    request.method = HTTPMethod::fromText("POST");
    request.uri = "/v1/chat/completions";
    request.body = streamRequest("openai/gpt-5.5");
    const ChatCompletionsRoute chat = route();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            RouteResult r = co_await chat.handle(request, std::nullopt);
            if (r.streamBody) co_await r.streamBody(writer);
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // Waits (with a generous bound, so a regression fails instead of hanging) for the frames the
    // held stream has produced so far, then leaves like a client.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    runCancellingWhen(
        io, cancel, [] { return false; },
        [&] {
            seen = writer.parts.size() >= 2;
            return seen || std::chrono::steady_clock::now() > giveUp;
        });
    ASSERT_TRUE(seen);
    EXPECT_EQ(writer.parts.size(), 2u);
    EXPECT_NE(writer.parts[1].find("alone"), std::string::npos);
    EXPECT_TRUE(upstream.waitForDisconnects(1));
    EXPECT_EQ(meter->activeStreams(), 0);
}

TEST_F(StreamRelayTest, GeminiStreamGetsClosingFramesAndItsLastUsage) {
    upstream.enqueue(MockResponse::sse(sse({
        R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
        R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})",
    })));
    const Answer a = run(route(), streamRequest("gemini/gemini-2.5-flash"));

    ASSERT_EQ(a.status, 200);
    const std::string m = R"("model":"gemini\/gemini-2.5-flash","object":"chat.completion.chunk")";
    EXPECT_EQ(
        canonicalFrames(a.frames),
        (std::vector<std::string>{
            canonical(
                R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}],)" +
                m + "}"),
            canonical(R"({"choices":[{"delta":{"content":"Hel"},"finish_reason":null,"index":0}],)" + m +
                      "}"),
            canonical(R"({"choices":[{"delta":{"content":"lo"},"finish_reason":null,"index":0}],)" + m + "}"),
            canonical(R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}],)" + m + "}"),
            "[DONE]"}));
    EXPECT_EQ(upstream.requests().at(0).target,
              "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");

    const auto records = meter->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].usage, (core::TokenUsage{4, 2, std::nullopt}));
    EXPECT_FALSE(records[0].usageEstimated);
    EXPECT_EQ(entries().at(0).responseBody, "Hello");
}

TEST_F(StreamRelayTest, CompatStreamGetsRoleFinishAndUsageFramesItLacks) {
    // No role in the first delta, a finish reason only in a chunk the normaliser drops, no usage:
    // the relay adds the role chunk, the finish chunk with the dropped reason and the estimate.
    upstream.enqueue(MockResponse::sse(sse({
        R"({"id":"up-1","object":"chat.completion.chunk","created":1,"model":"gpt-5.5","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})",
        "not json: keep-alive",
        R"({"id":"up-1","object":"something.else","choices":[{"index":0,"delta":{},"finish_reason":"length"}]})",
        "[DONE]",
    })));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5", true));

    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(a.frames.size(), 5u);
    EXPECT_EQ(
        canonical(a.frames[0]),
        canonical(
            R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}],"model":"openai\/gpt-5.5","object":"chat.completion.chunk"})"));
    // The upstream's own chunk keeps its id; the model is the namespaced id.
    const auto relayed = json::parse(a.frames[1])->as_object();
    EXPECT_EQ(relayed.at("id"), "up-1");
    EXPECT_EQ(relayed.at("model"), "openai/gpt-5.5");
    EXPECT_EQ(
        canonical(a.frames[2]),
        canonical(
            R"({"choices":[{"delta":{},"finish_reason":"length","index":0}],"model":"openai\/gpt-5.5","object":"chat.completion.chunk"})"));
    // "Say hi please" (13 characters) and "Hi" (2): 3 and 1 tokens.
    EXPECT_EQ(
        canonical(a.frames[3]),
        canonical(
            R"({"choices":[],"model":"openai\/gpt-5.5","object":"chat.completion.chunk","usage":{"completion_tokens":1,"prompt_tokens":3,"total_tokens":4,"x_velmo":{"usage_estimated":true}}})"));
    EXPECT_EQ(a.frames[4], "[DONE]");

    const auto upstreamBody = json::parse(upstream.requests().at(0).body)->as_object();
    EXPECT_EQ(upstreamBody.at("stream"), true);
    EXPECT_EQ(upstream.requests().at(0).header("Authorization"), "Bearer sk-test-openai");

    const auto records = meter->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].usage, (core::TokenUsage{3, 1, std::nullopt}));
    EXPECT_TRUE(records[0].usageEstimated);
}

TEST_F(StreamRelayTest, CompatUsageOnlyChunkIsRelayedOnceOrRecordedSilently) {
    const std::string body = sse({
        R"({"id":"u","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})",
        R"({"id":"u","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":7,"completion_tokens":1,"total_tokens":8}})",
    });
    for (bool includeUsage : {true, false}) {
        SCOPED_TRACE(includeUsage);
        upstream.enqueue(MockResponse::sse(body));
        const std::size_t before = meter->records().size();
        const Answer a = run(route(), streamRequest("openai/gpt-5.5", includeUsage));
        // The relayed usage chunk is not followed by a second one; without include_usage nothing
        // of it is sent, but its usage is recorded all the same.
        ASSERT_EQ(a.frames.size(), includeUsage ? 3u : 2u);
        if (includeUsage) {
            EXPECT_TRUE(json::parse(a.frames[1])->as_object().contains("usage"));
        }
        EXPECT_EQ(a.frames.back(), "[DONE]");
        const auto records = meter->records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().usage, (core::TokenUsage{7, 1, std::nullopt}));
        EXPECT_FALSE(records.back().usageEstimated);
    }
}

// An upstream that ends before any event still commits a 200 stream; each family closes it its own way.
TEST_F(StreamRelayTest, EmptyUpstreamStreamIsClosedPerFamily) {
    struct Case {
        const char* model;
        std::vector<std::string> frames;  // canonical, "[DONE]" as is
        core::TokenUsage usage;
        bool estimated;
    };
    auto chunk = [](std::string_view model, std::string_view rest) {
        return canonical("{" + std::string(rest) + R"(,"model":")" + std::string(model) +
                         R"(","object":"chat.completion.chunk"})");
    };
    const std::string role =
        R"("choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}])";
    const std::string stop = R"("choices":[{"delta":{},"finish_reason":"stop","index":0}])";
    const std::vector<Case> cases = {
        {"anthropic/claude-haiku-4-5-20251001", {"[DONE]"}, {0, 0, std::nullopt}, false},
        {"gemini/gemini-2.5-flash",
         {chunk("gemini/gemini-2.5-flash", stop),
          chunk(
              "gemini/gemini-2.5-flash",
              R"("choices":[],"usage":{"completion_tokens":0,"prompt_tokens":0,"total_tokens":0,"x_velmo":{"usage_estimated":true}})"),
          "[DONE]"},
         {0, 0, std::nullopt},
         false},
        {"openai/gpt-5.5",
         {chunk("openai/gpt-5.5", role), chunk("openai/gpt-5.5", stop),
          chunk(
              "openai/gpt-5.5",
              R"("choices":[],"usage":{"completion_tokens":1,"prompt_tokens":3,"total_tokens":4,"x_velmo":{"usage_estimated":true}})"),
          "[DONE]"},
         {3, 1, std::nullopt},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        upstream.enqueue(MockResponse::sse(""));
        const std::size_t before = meter->records().size();
        const Answer a = run(route(), streamRequest(c.model, true));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(canonicalFrames(a.frames), c.frames);
        const auto records = meter->records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().status, 200);
        EXPECT_EQ(records.back().usage, c.usage);
        // The Gemini stream's own estimate is sent to the client but never recorded: the relay
        // records the upstream's last usage metadata, and there was none.
        EXPECT_EQ(records.back().usageEstimated, c.estimated);
        EXPECT_EQ(records.back().estimatedCost, 0.0 + (c.estimated ? (3 * 5.0 + 1 * 30.0) / 1e6 : 0.0));
    }
}

TEST_F(StreamRelayTest, UpstreamFailureAfterTheFirstEventBecomesAnErrorFrame) {
    MockResponse r = MockResponse::sse(
        sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"partial"}}]})"}));
    r.end = MockResponse::End::reset;
    upstream.enqueue(r);
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.routineFailed);
    ASSERT_EQ(a.frames.size(), 3u);
    EXPECT_EQ(json::parse(a.frames[0])->at("choices").at(0).at("delta").at("content"), "partial");
    const auto error = json::parse(a.frames[1])->as_object().at("error").as_object();
    EXPECT_EQ(error.at("type"), "api_error");
    EXPECT_EQ(error.at("code"), "upstream_unreachable");
    EXPECT_FALSE(error.contains("param"));
    EXPECT_EQ(a.frames[2], "[DONE]");
    EXPECT_EQ(upstream.requestCount(), 1u);  // nothing is retried after the commit

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].status, 502);
    EXPECT_TRUE(logged[0].streamed);
    EXPECT_FALSE(logged[0].upstreamTTFB.has_value());
    EXPECT_EQ(logged[0].responseBody, "");
    EXPECT_EQ(logged[0].usage, (core::TokenUsage{0, 0, std::nullopt}));
    EXPECT_EQ(meter->records().at(0).status, 502);
    EXPECT_EQ(meter->activeStreams(), 0);
}

// An error the upstream sends inside its stream after some content, in any family's form: the
// client gets the content so far, the gateway's error frame in the upstream's words and "[DONE]",
// nothing the upstream sends after its error (no made-up finish, no usage chunk), and the answer
// is recorded as that failure.
TEST_F(StreamRelayTest, UpstreamErrorAfterContentEndsTheStreamAsAFailure) {
    struct Case {
        const char* name;
        const char* model;
        std::string events;
        const char* message;
        const char* type;
    };
    const Case cases[] = {
        {"openai, an error object after the text", "openai/gpt-5.5",
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
              R"({"choices":[{"index":0,"delta":{"content":"Hel"}}]})",
              R"({"error":{"message":"The server had an error","type":"server_error","param":null,"code":null}})",
              R"({"choices":[{"index":0,"delta":{"content":"after"},"finish_reason":"stop"}]})",
              R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})",
              "[DONE]"}),
         "The server had an error", "server_error"},
        {"openai, an error beside a chunk that ends the answer", "openai/gpt-5.5",
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
              R"({"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}],"error":{"code":502,"message":"Provider disconnected"}})"}),
         "Provider disconnected", "api_error"},
        {"anthropic, an error event that the upstream talks past", "anthropic/claude-haiku-4-5-20251001",
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent(
                 "content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})") +
             namedEvent("error",
                        R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") +
             namedEvent(
                 "content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"after"}})") +
             namedEvent(
                 "message_delta",
                 R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
             namedEvent("message_stop", R"({"type":"message_stop"})"),
         "Overloaded", "overloaded_error"},
        {"gemini, an error object between chunks", "gemini/gemini-2.5-flash",
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
              R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})",
              R"({"candidates":[{"content":{"parts":[{"text":"after"}]},"finishReason":"STOP"}]})"}),
         "The model is overloaded.", "UNAVAILABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        const std::size_t requests = upstream.requestCount();
        upstream.enqueue(MockResponse::sse(c.events));
        const Answer a = run(route(), streamRequest(c.model, true));

        ASSERT_EQ(a.status, 200);
        ASSERT_TRUE(a.streamed);
        ASSERT_GE(a.frames.size(), 3u);
        std::string text;
        for (std::size_t i = 0; i + 2 < a.frames.size(); ++i) {
            const auto chunk = json::parse(a.frames[i])->as_object();
            for (const auto& choice : chunk.at("choices").as_array()) {
                const auto* finish = choice.as_object().if_contains("finish_reason");
                EXPECT_TRUE(!finish || finish->is_null()) << a.frames[i];
            }
            text += deltaText(chunk);
            EXPECT_FALSE(chunk.contains("usage")) << a.frames[i];
        }
        EXPECT_EQ(text, "Hel");
        const auto error = json::parse(a.frames[a.frames.size() - 2])->as_object().at("error").as_object();
        EXPECT_EQ(error.at("message"), c.message);
        EXPECT_EQ(error.at("type"), c.type);
        EXPECT_EQ(error.at("code"), "upstream_error");
        EXPECT_EQ(a.frames.back(), "[DONE]");
        EXPECT_EQ(upstream.requestCount(), requests + 1);  // nothing is retried once content went out

        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(logged[0].errorMessage, c.message);
        EXPECT_EQ(logged[0].responseBody, "");
        EXPECT_EQ(logged[0].usage, (core::TokenUsage{0, 0, std::nullopt}));
        EXPECT_EQ(meter->records().back().status, 502);
        EXPECT_EQ(meter->activeStreams(), 0);
    }
}

// Events whose data holds no JSON object at all are no answer, whatever the family: as nothing of
// it reached the client, the request gets an ordinary error answer and the failure is recorded (a
// keep-alive among real chunks and a stream without any event stay answers, as the tests above
// show).
TEST_F(StreamRelayTest, StreamWithoutAnyJSONEventIsAFailure) {
    for (const char* model :
         {"openai/gpt-5.5", "anthropic/claude-haiku-4-5-20251001", "gemini/gemini-2.5-flash"}) {
        SCOPED_TRACE(model);
        log->clear();
        upstream.enqueue(MockResponse::sse(sse({"not json", "<html>busy</html>", "[DONE]"})));
        const Answer a = run(route(), streamRequest(model, true));

        EXPECT_EQ(a.status, 502);
        EXPECT_FALSE(a.streamed);
        const auto error = a.json().at("error").as_object();
        EXPECT_EQ(error.at("code"), "upstream_invalid_response");
        EXPECT_NE(error.at("message").as_string().find("no event of the stream was a JSON object"),
                  std::string::npos);
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(meter->records().back().status, 502);
        EXPECT_EQ(meter->activeStreams(), 0);
    }
}

// An event counts only in its family's form: one of another form (members of the wrong types, or
// another API's data under a known event name, included) is dropped, never relayed, and a
// stream none of whose events had it is an error answer, recorded as a failure. What
// real providers send stays an answer: a usage-only chunk, "ping" events, a Gemini chunk with
// only its usage.
TEST_F(StreamRelayTest, EventsWithoutTheirFamilysFormAreDropped) {
    const char* gpt = "openai/gpt-5.5";
    const char* haiku = "anthropic/claude-haiku-4-5-20251001";
    const char* flash = "gemini/gemini-2.5-flash";
    struct Case {
        const char* name;
        const char* model;
        std::string events;
        const char* text;  // the answer's text; null when the stream is no answer
        core::TokenUsage usage;
    };
    const Case cases[] = {
        {"openai, only empty objects", gpt, sse({"{}", "{}", "[DONE]"}), nullptr, {}},
        {"anthropic, only unknown events",
         haiku,
         sse({"{}", R"({"type":"message","content":[]})"}),
         nullptr,
         {}},
        {"gemini, only type-confused chunks",
         flash,
         sse({"{}", R"({"candidates":{"content":{}}})"}),
         nullptr,
         {}},
        {"openai, only choices with members of the wrong types",
         gpt,
         sse({R"({"choices":[{"delta":7}]})", R"({"choices":[{"content":5}]})",
              R"({"choices":[{"index":0,"delta":{"content":5}}]})", "[DONE]"}),
         nullptr,
         {}},
        {"anthropic, known event names with another API's data",
         haiku,
         namedEvent("message_start", R"({"id":"c","object":"chat.completion.chunk","choices":[]})") +
             namedEvent("content_block_delta", R"({"choices":[{"index":0,"delta":{"content":"leak"}}]})") +
             namedEvent("message_delta", R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})") +
             namedEvent("message_stop", R"({"object":"chat.completion.chunk","choices":[]})"),
         nullptr,
         {}},
        {"gemini, only candidates with members of the wrong types",
         flash,
         sse({R"({"candidates":[{"content":7}]})", R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})"}),
         nullptr,
         {}},
        {"openai, one type-confused chunk among real ones",
         gpt,
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
              R"({"choices":{"delta":{"content":"leak"}}})",
              R"({"choices":[{"index":0,"delta":{"content":7}}]})",
              R"({"choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})",
              R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})",
              "[DONE]"}),
         "Hello",
         {3, 2, std::nullopt}},
        {"anthropic, pings and an unknown event among real ones",
         haiku,
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent("ping", R"({"type":"ping"})") +
             namedEvent(
                 "content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})") +
             sse({R"({"type":"leak","delta":{"type":"text_delta","text":"leak"}})"}) +
             namedEvent(
                 "message_delta",
                 R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
             namedEvent("ping", R"({"type":"ping"})") +
             namedEvent("message_stop", R"({"type":"message_stop"})"),
         "Hello",
         {4, 2, std::nullopt}},
        {"anthropic, only pings", haiku, namedEvent("ping", R"({"type":"ping"})"), "", {0, 0, std::nullopt}},
        {"gemini, a usage-only chunk among its chunks",
         flash,
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})", R"({"candidates":{"leak":1}})",
              R"({"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2}})",
              R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}]})"}),
         "Hello",
         {3, 2, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        const Answer a = run(route(), streamRequest(c.model, true));

        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(meter->activeStreams(), 0);
        if (!c.text) {
            EXPECT_EQ(a.status, 502);
            EXPECT_FALSE(a.streamed);
            const auto error = a.json().at("error").as_object();
            EXPECT_EQ(error.at("code"), "upstream_invalid_response");
            EXPECT_NE(error.at("message").as_string().find("no event of the stream carried an answer"),
                      std::string::npos);
            EXPECT_EQ(logged[0].status, 502);
            EXPECT_EQ(meter->records().back().status, 502);
            continue;
        }
        ASSERT_EQ(a.status, 200);
        ASSERT_FALSE(a.frames.empty());
        EXPECT_EQ(a.frames.back(), "[DONE]");
        std::string text;
        for (std::size_t i = 0; i + 1 < a.frames.size(); ++i) {
            EXPECT_EQ(a.frames[i].find("leak"), std::string::npos) << a.frames[i];
            const auto chunk = json::parse(a.frames[i])->as_object();
            EXPECT_FALSE(chunk.contains("error")) << a.frames[i];
            text += deltaText(chunk);
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(logged[0].status, 200);
        EXPECT_EQ(logged[0].usage, c.usage);
    }
}

// Every Anthropic answer ends with "message_stop": a stream that began and then ended without it
// (the upstream closed it cleanly mid-answer) is cut off, whatever it carried. The client gets
// what was relayed, the error frame and "[DONE]", never a made-up end, and the answer is recorded
// as a failure; when nothing had been relayed, the failure is an ordinary error answer. (A stream
// without any event, or of pings alone, is no such stream: see above.)
TEST_F(StreamRelayTest, AnthropicStreamCutOffBeforeMessageStopIsAFailure) {
    const std::string start =
        namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})");
    const std::string text =
        namedEvent("content_block_delta",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})");
    const std::string end = namedEvent(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})");
    struct Case {
        const char* name;
        std::string events;
        const char* text;  // the text relayed before the error frame; null: nothing was relayed
    };
    const Case cases[] = {
        {"the message's start alone", start, nullptr},
        {"cut off in the text", start + namedEvent("ping", R"({"type":"ping"})") + text, "Hel"},
        {"cut off after the stop reason", start + text + end, "Hel"},
        {"text without the message's start", text, "Hel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        const Answer a = run(route(), streamRequest("anthropic/claude-haiku-4-5-20251001", true));
        const std::string message =
            "Unexpected response from Anthropic: the stream ended mid-answer, without its \"message_stop\" "
            "event";
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(logged[0].errorMessage, message);
        EXPECT_EQ(meter->records().back().status, 502);
        if (!c.text) {
            EXPECT_EQ(a.status, 502);
            EXPECT_FALSE(a.streamed);
            EXPECT_EQ(a.json().at("error").at("message"), boost::json::string_view(message));
            continue;
        }

        ASSERT_EQ(a.status, 200);
        ASSERT_GE(a.frames.size(), 2u);
        std::string relayed;
        for (std::size_t i = 0; i + 2 < a.frames.size(); ++i) {
            const auto chunk = json::parse(a.frames[i])->as_object();
            EXPECT_FALSE(chunk.contains("usage")) << a.frames[i];
            relayed += deltaText(chunk);
        }
        EXPECT_EQ(relayed, c.text);
        const auto error = json::parse(a.frames[a.frames.size() - 2])->as_object().at("error").as_object();
        EXPECT_EQ(error.at("code"), "upstream_invalid_response");
        EXPECT_EQ(error.at("message"), boost::json::string_view(message));
        EXPECT_EQ(a.frames.back(), "[DONE]");
        EXPECT_EQ(meter->activeStreams(), 0);
    }
}

// An OpenAI-compatible or Gemini answer that stops after its content with neither a finish reason
// nor "[DONE]" was cut off: the client gets what came, the error frame and "[DONE]", never a
// made-up "stop", and the answer is recorded as a failure. A finish reason without "[DONE]" (some
// providers never send it), or "[DONE]" without a finish reason, ends it well.
TEST_F(StreamRelayTest, AnswerEndingAfterItsContentWithoutFinishOrDoneIsCutOff) {
    const char* gpt = "openai/gpt-5.5";
    const char* flash = "gemini/gemini-2.5-flash";
    const std::string hel = R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})";
    const std::string lo = R"({"choices":[{"index":0,"delta":{"content":"lo"}}]})";
    const std::string loStop = R"({"choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})";
    const std::string geminiHel = R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})";
    struct Case {
        const char* name;
        const char* model;
        std::string events;
        bool cut;
    };
    const Case cases[] = {
        {"openai, the text and then a clean end", gpt, sse({hel, lo}), true},
        {"openai, a finish reason without [DONE]", gpt, sse({hel, loStop}), false},
        {"openai, [DONE] without a finish reason", gpt, sse({hel, lo, "[DONE]"}), false},
        {"gemini, the text and then a clean end", flash,
         sse({geminiHel, R"({"candidates":[{"content":{"parts":[{"text":"lo"}]}}]})"}), true},
        {"gemini, a finish reason", flash,
         sse({geminiHel, R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}]})"}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        const Answer a = run(route(), streamRequest(c.model));

        ASSERT_EQ(a.status, 200);
        ASSERT_GE(a.frames.size(), 3u);
        EXPECT_EQ(a.frames.back(), "[DONE]");
        std::string text;
        bool finished = false;
        for (std::size_t i = 0; i + (c.cut ? 2 : 1) < a.frames.size(); ++i) {
            const auto chunk = json::parse(a.frames[i])->as_object();
            text += deltaText(chunk);
            for (const auto& choice : chunk.at("choices").as_array())
                if (const auto* finish = choice.as_object().if_contains("finish_reason");
                    finish && !finish->is_null())
                    finished = true;
        }
        EXPECT_EQ(text, "Hello");
        EXPECT_EQ(finished, !c.cut);
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        if (!c.cut) {
            EXPECT_EQ(logged[0].status, 200);
            continue;
        }
        const auto error = json::parse(a.frames[a.frames.size() - 2])->as_object().at("error").as_object();
        EXPECT_EQ(error.at("code"), "upstream_invalid_response");
        EXPECT_NE(error.at("message").as_string().find("neither a finish reason nor [DONE]"),
                  std::string::npos);
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(meter->records().back().status, 502);
    }
}

// An answer ends at its family's own end: "[DONE]" (OpenAI-compatible), "message_stop"
// (Anthropic), the chunk that carries the finish reason (Gemini). Whatever the upstream's
// connection does after it, reset at once (before the gateway has read the end) or held open, the
// client gets the whole answer closed with "[DONE]" and no error frame, the answer is recorded as
// a success with its usage, and a held connection is let go. So also when the end came in the
// opening: in the very event that commits the answer, or before any content.
TEST_F(StreamRelayTest, AnswerEndsAtItsFamilysEndWhateverTheConnectionDoesAfter) {
    const char* gpt = "openai/gpt-5.5";
    const char* haiku = "anthropic/claude-haiku-4-5-20251001";
    const char* flash = "gemini/gemini-2.5-flash";
    const std::string compatUsage =
        R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})";
    const std::string anthropicAnswer =
        namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
        namedEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})") +
        namedEvent(
            "message_delta",
            R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})");
    struct Case {
        const char* name;
        const char* model;
        std::string events;
        const char* text;
        core::TokenUsage usage;
    };
    const Case ended[] = {
        {"openai, its usage after the finish and before [DONE]", gpt,
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
              R"({"choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})", compatUsage,
              "[DONE]"}),
         "Hello", core::TokenUsage{3, 2, std::nullopt}},
        {"openai, the role, its usage and [DONE] before any content", gpt,
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})", compatUsage,
              "[DONE]"}),
         "", core::TokenUsage{3, 2, std::nullopt}},
        {"anthropic", haiku, anthropicAnswer + namedEvent("message_stop", R"({"type":"message_stop"})"),
         "Hello", core::TokenUsage{4, 2, std::nullopt}},
        {"gemini, its usage on the finishing chunk", flash,
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
              R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2}})"}),
         "Hello", core::TokenUsage{3, 2, std::nullopt}},
        {"gemini, the whole answer in one chunk", flash,
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hello"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1}})"}),
         "Hello", core::TokenUsage{3, 1, std::nullopt}},
    };
    for (const Case& c : ended) {
        for (const auto end : {MockResponse::End::reset, MockResponse::End::hold}) {
            SCOPED_TRACE(std::string(c.name) + (end == MockResponse::End::reset ? ", reset" : ", held open"));
            log->clear();
            const std::size_t released = upstream.disconnectsMidResponse();
            MockResponse r = MockResponse::sse(c.events);
            r.end = end;
            upstream.enqueue(r);
            const Answer a = run(route(), streamRequest(c.model, true));

            ASSERT_EQ(a.status, 200);
            ASSERT_FALSE(a.frames.empty());
            EXPECT_EQ(a.frames.back(), "[DONE]");
            std::string text;
            for (std::size_t i = 0; i + 1 < a.frames.size(); ++i) {
                const auto chunk = json::parse(a.frames[i])->as_object();
                ASSERT_FALSE(chunk.contains("error")) << a.frames[i];
                text += deltaText(chunk);
            }
            EXPECT_EQ(text, c.text);
            const auto logged = entries();
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].status, 200);
            EXPECT_EQ(logged[0].usage, c.usage);
            EXPECT_EQ(meter->records().back().status, 200);
            EXPECT_EQ(meter->activeStreams(), 0);
            if (end == MockResponse::End::hold) {
                EXPECT_TRUE(upstream.waitForDisconnects(released + 1));
            }
        }
    }

    // Without its end, the same answer cut by a reset stays a failure: for an OpenAI-compatible
    // one, its finish reason and usage are not its end.
    const Case cut[] = {
        {"openai without [DONE]",
         gpt,
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
              R"({"choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})", compatUsage}),
         "Hello",
         {}},
        {"anthropic without message_stop", haiku, anthropicAnswer, "Hello", {}},
        {"gemini without a finish reason",
         flash,
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hello"}]}}],"usageMetadata":{"promptTokenCount":3}})"}),
         "Hello",
         {}},
    };
    for (const Case& c : cut) {
        SCOPED_TRACE(c.name);
        log->clear();
        MockResponse r = MockResponse::sse(c.events);
        r.end = MockResponse::End::reset;
        upstream.enqueue(r);
        const Answer a = run(route(), streamRequest(c.model, true));

        ASSERT_EQ(a.status, 200);
        ASSERT_GE(a.frames.size(), 2u);
        EXPECT_EQ(a.frames.back(), "[DONE]");
        const auto error = json::parse(a.frames[a.frames.size() - 2])->as_object().at("error").as_object();
        EXPECT_EQ(error.at("code"), "upstream_unreachable");
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, 502);
    }
}

TEST_F(StreamRelayTest, FailedClientWriteEndsTheUpstreamTransferWithoutRecords) {
    upstream.enqueue(endlessStream());
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"), std::nullopt, 2);

    EXPECT_TRUE(a.routineFailed);
    EXPECT_EQ(a.frames.size(), 2u);
    EXPECT_TRUE(upstream.waitForDisconnects(1));
    EXPECT_TRUE(meter->records().empty());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(meter->activeStreams(), 0);
}

}  // namespace
}  // namespace velmo::gateway
