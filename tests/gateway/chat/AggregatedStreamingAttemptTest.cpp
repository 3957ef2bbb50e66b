// Whole answers folded from an upstream stream.
#include "gateway/chat/AggregatedStreamingAttempt.h"

#include "core/ModelCatalogData.h"
#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using test::MockResponse;
using namespace chatfixture;

struct AggregatedStreamingAttemptTest : ChatPipelineFixture {
    // The route, with the built-in catalog's `id` streamed upstream for whole answers.
    ChatCompletionsRoute routeStreaming(std::string_view id, RequestRouter::ChainMap chains = {}) {
        std::vector<core::AIModel> catalog = core::ModelCatalogData::all();
        for (core::AIModel& model : catalog)
            if (model.id == id) model.parameterSupport.requiresStreaming = true;
        ChatContext c = context();
        c.router = RequestRouter(std::move(catalog), {}, {}, std::move(chains));
        return ChatCompletionsRoute(std::move(c));
    }
};

TEST_F(AggregatedStreamingAttemptTest, AggregatedAttemptFoldsAStreamIntoOneCompletion) {
    upstream.enqueue(MockResponse::sse(sse({
        R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Let me"}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"call_b","function":{"name":"second","arguments":"{\"b\""}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"first","arguments":"{}"}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"name":"","arguments":":1}"}}]},"finish_reason":"stop"}]})",
        "[DONE]",
        R"({"choices":[{"index":0,"delta":{"content":" after done"}}]})",
    })));
    const Answer a = run(
        route(),
        R"({"model":"together/Qwen/Qwen3.5-9B","messages":[{"role":"user","content":"Say hi please"}],"tools":[{"type":"function","function":{"name":"first"}}]})");

    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    const auto body = a.json();
    EXPECT_EQ(body.at("object"), "chat.completion");
    EXPECT_EQ(body.at("model"), "together/Qwen/Qwen3.5-9B");
    const auto& choice = body.at("choices").at(0).as_object();
    EXPECT_EQ(choice.at("finish_reason"), "tool_calls");
    const auto& message = choice.at("message").as_object();
    EXPECT_EQ(message.at("content"), "Let me");
    EXPECT_EQ(
        canonical(json::write(message.at("tool_calls"), json::Style::compact)),
        canonical(
            R"([{"function":{"arguments":"{}","name":"first"},"id":"call_a","type":"function"},)"
            R"({"function":{"arguments":"{\"b\":1}","name":"second"},"id":"call_b","type":"function"}])"));
    EXPECT_EQ(body.at("usage").at("x_velmo").at("usage_estimated"), true);

    const auto upstreamBody = json::parse(upstream.requests().at(0).body)->as_object();
    EXPECT_EQ(upstreamBody.at("stream"), true);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0].streamed);
    EXPECT_TRUE(logged[0].usageEstimated);
    EXPECT_NE(logged[0].responseBody.text().find("\"tool_calls\""), std::string::npos);
}

TEST_F(AggregatedStreamingAttemptTest, AggregatedAttemptFailureDiscardsWhatArrivedAndIsRecorded) {
    // A rate limit before any event, then a transport failure after some content: both fail the
    // target with a recorded error, the partial text never reaches the client, and the chain's
    // next target answers.
    upstream.enqueue(MockResponse::rateLimited());
    MockResponse cut = MockResponse::sse(sse({R"({"choices":[{"index":0,"delta":{"content":"partial"}}]})"}));
    cut.end = MockResponse::End::reset;
    upstream.enqueue(cut);
    upstream.enqueue(MockResponse::sse(
        sse({R"({"choices":[{"index":0,"delta":{"content":"whole"},"finish_reason":"stop"}]})"})));
    const Answer a = run(
        route({{"together/Qwen/Qwen3.5-9B", {"together/Qwen/Qwen3.6-Plus", "together/Qwen/Qwen3.7-Plus"}}}),
        plainRequest("together/Qwen/Qwen3.5-9B"));

    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), "whole");
    EXPECT_EQ(upstream.requestCount(), 3u);  // one call per target, no retry of its own
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].status, 429);
    EXPECT_EQ(logged[1].status, 502);
    EXPECT_EQ(logged[1].responseBody, "");
    EXPECT_EQ(logged[2].status, 200);
    EXPECT_TRUE(waits->empty());
}

// A whole answer folded from a Gemini stream meets a blocked prompt and an in-stream error as the
// buffered attempt meets them: a bad request answered at once, and a recorded failure.
TEST_F(AggregatedStreamingAttemptTest, AggregatedGeminiBlockAndErrorAreFailures) {
    upstream.enqueue(MockResponse::sse(sse(
        {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},"usageMetadata":{"promptTokenCount":7}})"})));
    Answer a = run(route({{"gemini/gemini-3.1-pro-preview", {"openai/gpt-5.5"}}}),
                   plainRequest("gemini/gemini-3.1-pro-preview"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("message"),
              "Google Gemini rejected the request: Gemini blocked the prompt (reason: PROHIBITED_CONTENT)");
    EXPECT_EQ(upstream.requestCount(), 1u);
    EXPECT_TRUE(meter->records().empty());

    upstream.enqueue(MockResponse::sse(sse({
        R"({"candidates":[{"content":{"parts":[{"text":"partial"}]}}]})",
        R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})",
    })));
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"fallback"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"));
    a = run(route({{"gemini/gemini-3.1-pro-preview", {"openai/gpt-5.5"}}}),
            plainRequest("gemini/gemini-3.1-pro-preview"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), "fallback");
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].status, 502);
    EXPECT_EQ(logged[0].responseBody, "");
    EXPECT_EQ(logged[1].status, 200);
}

// An error the upstream sends inside the folded stream, after some content or as the first thing
// it sends, fails the attempt: the partial text is discarded, the client gets the upstream's words
// with the error's status (or the next target's answer), and the failure is recorded.
TEST_F(AggregatedStreamingAttemptTest, UpstreamErrorInsideTheStreamFailsTheAttempt) {
    struct Case {
        const char* model;
        std::string events;
        int status;
        const char* message;
        const char* type;
    };
    const Case cases[] = {
        {"together/Qwen/Qwen3.5-9B",
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"partial"}}]})",
              R"({"error":{"message":"The server had an error","type":"server_error"}})",
              R"({"choices":[{"index":0,"delta":{"content":" more"},"finish_reason":"stop"}]})"}),
         502, "The server had an error", "server_error"},
        {"together/Qwen/Qwen3.5-9B", sse({R"({"error":{"message":"Slow down","type":"rate_limit_error"}})"}),
         429, "Slow down", "rate_limit_error"},
        {"gemini/gemini-3.1-pro-preview",
         sse({R"({"candidates":[{"content":{"parts":[{"text":"partial"}]}}]})",
              R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})"}),
         502, "Internal error encountered.", "INTERNAL"},
        {"gemini/gemini-3.1-pro-preview",
         sse({R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"}), 429,
         "Quota exceeded.", "RESOURCE_EXHAUSTED"},
        // An error member of another kind, beside an answer's chunk, is an error all the same.
        {"together/Qwen/Qwen3.5-9B",
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"partial"}}]})",
              R"({"choices":[{"index":0,"delta":{"content":" more"},"finish_reason":"stop"}],"error":true})"}),
         502, "Together AI upstream error (HTTP 502).", "api_error"},
        {"gemini/gemini-3.1-pro-preview",
         sse({R"({"candidates":[{"content":{"parts":[{"text":"partial"}]}}]})",
              R"({"candidates":[{"content":{"parts":[{"text":" more"}]},"finishReason":"STOP"}],"error":7})"}),
         502, "Google Gemini upstream error (HTTP 502).", "api_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        Answer a = run(route(), plainRequest(c.model));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body.find("partial"), std::string::npos);
        EXPECT_EQ(a.json().at("error").at("message"), c.message);
        EXPECT_EQ(a.json().at("error").at("type"), c.type);
        auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, c.status);
        EXPECT_EQ(logged[0].errorMessage, c.message);
        EXPECT_EQ(logged[0].responseBody, "");

        // With a chain, the next target answers instead.
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        upstream.enqueue(MockResponse::json(
            200,
            R"({"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"whole"},"finish_reason":"stop"}]})"));
        a = run(route({{c.model, {"openai/gpt-5.5"}}}), plainRequest(c.model));
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), "whole");
        logged = entries();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0].status, c.status);
        EXPECT_EQ(logged[1].status, 200);
    }
}

// A folded stream that is no whole answer is a recorded 502 upstream_invalid_response, never a
// made-up "stop", for the compatible and the Gemini stream alike: one whose events hold no JSON
// object, and one that stops after its content with neither a finish reason nor "[DONE]" (cut off).
TEST_F(AggregatedStreamingAttemptTest, StreamThatIsNoWholeAnswerIsAnInvalidUpstreamAnswer) {
    const char* compat = "together/Qwen/Qwen3.5-9B";
    const char* geminiPro = "gemini/gemini-3.1-pro-preview";
    const std::string noJSON = sse({"not json", "<html>busy</html>"});
    const struct {
        const char* model;
        std::string events;
    } cases[] = {
        {compat, noJSON},
        {geminiPro, noJSON},
        {compat, sse({R"({"choices":[{"index":0,"delta":{"content":"Hel"}}]})"})},
        {geminiPro, sse({R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.events);
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        const Answer a = run(route(), plainRequest(c.model));

        EXPECT_EQ(a.status, 502);
        EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, 502);
        EXPECT_EQ(meter->records().back().status, 502);
    }
}

// Folded streams count events only in their family's form, as relayed ones do: one of another form
// adds nothing to the answer, and a stream of nothing else is a recorded 502.
TEST_F(AggregatedStreamingAttemptTest, EventsWithoutTheirFamilysFormAddNothing) {
    const char* compat = "together/Qwen/Qwen3.5-9B";
    const char* geminiPro = "gemini/gemini-3.1-pro-preview";
    struct Case {
        const char* model;
        std::string events;
        const char* content;  // the answer's content; null when the stream is no answer
    };
    const Case cases[] = {
        {compat, sse({"{}", R"({"choices":{"delta":{"content":"leak"}}})", "[DONE]"}), nullptr},
        {geminiPro, sse({"{}", R"({"candidates":{"content":{"parts":[{"text":"leak"}]}}})"}), nullptr},
        {compat,
         sse({R"({"choices":[{"index":0,"delta":{"content":"Hello"}}]})",
              R"({"choices":{"delta":{"content":"leak"}}})",
              R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4}})",
              "[DONE]"}),
         "Hello"},
        {geminiPro,
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hello"}]}}]})", R"({"candidates":[1]})",
              R"({"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1}})",
              R"({"candidates":[{"finishReason":"STOP"}]})"}),
         "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        log->clear();
        upstream.enqueue(MockResponse::sse(c.events));
        const Answer a = run(route(), plainRequest(c.model));

        const auto logged = entries();
        ASSERT_EQ(logged.size(), 1u);
        if (!c.content) {
            EXPECT_EQ(a.status, 502);
            EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
            EXPECT_EQ(logged[0].status, 502);
            continue;
        }
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), c.content);
        EXPECT_EQ(logged[0].usage, (core::TokenUsage{3, 1, std::nullopt}));
    }
}

// A folded answer ends at its family's own end as a relayed one does: a connection reset (before
// the gateway has read the end) or held open after it changes nothing; the whole answer is a 200,
// recorded with its usage, and a held connection is let go.
TEST_F(AggregatedStreamingAttemptTest, FoldEndsAtItsFamilysEndWhateverTheConnectionDoesAfter) {
    const char* haiku = "anthropic/claude-haiku-4-5-20251001";
    struct Case {
        const char* model;
        std::string events;
        core::TokenUsage usage;
    };
    const Case cases[] = {
        {"together/Qwen/Qwen3.5-9B",
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
              R"({"choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})",
              R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})",
              "[DONE]"}),
         {3, 2, std::nullopt}},
        {haiku,
         namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})") +
             namedEvent(
                 "content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})") +
             namedEvent(
                 "message_delta",
                 R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
             namedEvent("message_stop", R"({"type":"message_stop"})"),
         {4, 2, std::nullopt}},
        {"gemini/gemini-3.1-pro-preview",
         sse({R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
              R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2}})"}),
         {3, 2, std::nullopt}},
    };
    const ChatCompletionsRoute chat = routeStreaming("claude-haiku-4-5-20251001");
    for (const Case& c : cases) {
        for (const auto end : {MockResponse::End::reset, MockResponse::End::hold}) {
            SCOPED_TRACE(std::string(c.model) +
                         (end == MockResponse::End::reset ? ", reset" : ", held open"));
            log->clear();
            const std::size_t released = upstream.disconnectsMidResponse();
            MockResponse r = MockResponse::sse(c.events);
            r.end = end;
            upstream.enqueue(r);
            const Answer a = run(chat, plainRequest(c.model));

            ASSERT_EQ(a.status, 200) << a.body;
            EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), "Hello");
            EXPECT_EQ(a.json().at("choices").at(0).at("finish_reason"), "stop");
            const auto logged = entries();
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].status, 200);
            EXPECT_EQ(logged[0].usage, c.usage);
            if (end == MockResponse::End::hold) {
                EXPECT_TRUE(upstream.waitForDisconnects(released + 1));
            }
        }
    }
}

// A folded Anthropic stream: its text, tool call, finish and usage make the whole answer; one cut
// off before its "message_stop" is no whole answer, but a recorded 502, or the next target's.
TEST_F(AggregatedStreamingAttemptTest, AnthropicStreamsFoldWholeOrFailWhenCutOff) {
    const char* haiku = "anthropic/claude-haiku-4-5-20251001";
    const std::string answer =
        namedEvent("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":10}}})") +
        namedEvent("content_block_start",
                   R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
        namedEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Checking."}})") +
        namedEvent(
            "content_block_start",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{}}})") +
        namedEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\":\"Paris\"}"}})") +
        namedEvent(
            "message_delta",
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":5}})");
    const std::string stop = namedEvent("message_stop", R"({"type":"message_stop"})");

    upstream.enqueue(MockResponse::sse(answer + stop));
    Answer a = run(routeStreaming("claude-haiku-4-5-20251001"), plainRequest(haiku));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(json::parse(upstream.requests().back().body)->at("stream"), true);
    const auto body = a.json();
    const auto& choice = body.at("choices").at(0).as_object();
    EXPECT_EQ(choice.at("finish_reason"), "tool_calls");
    EXPECT_EQ(choice.at("message").at("content"), "Checking.");
    EXPECT_EQ(canonical(json::write(choice.at("message").at("tool_calls"), json::Style::compact)),
              canonical(R"([{"function":{"arguments":"{\"city\":\"Paris\"}","name":"get_weather"},)"
                        R"("id":"toolu_1","type":"function"}])"));
    EXPECT_EQ(canonical(json::write(body.at("usage"), json::Style::compact)),
              canonical(R"({"completion_tokens":5,"prompt_tokens":10,"total_tokens":15})"));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].status, 200);
    EXPECT_FALSE(entries()[0].usageEstimated);

    log->clear();
    upstream.enqueue(MockResponse::sse(answer));
    a = run(routeStreaming("claude-haiku-4-5-20251001"), plainRequest(haiku));
    ASSERT_EQ(a.status, 502);
    EXPECT_EQ(a.body.find("Checking"), std::string::npos);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
    EXPECT_EQ(a.json().at("error").at("message"),
              "Unexpected response from Anthropic: the stream ended mid-answer, without its \"message_stop\" "
              "event");
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].status, 502);
    EXPECT_EQ(meter->records().back().status, 502);

    log->clear();
    upstream.enqueue(MockResponse::sse(answer));
    upstream.enqueue(MockResponse::json(
        200,
        R"({"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"whole"},"finish_reason":"stop"}]})"));
    expectNextTargetAnswered(
        run(routeStreaming("claude-haiku-4-5-20251001", {{haiku, {"openai/gpt-5.5"}}}), plainRequest(haiku)),
        "whole");
}

// A folded answer is held to its bound (a whole answer's 64 MiB, lowered here): a stream that never
// ends, whether its text grows, one tool call's arguments grow piece by piece, or an Anthropic text
// block grows, is refused as an invalid answer once it would pass the bound, and its transfer ends;
// an answer of exactly the bound is answered whole.
TEST_F(AggregatedStreamingAttemptTest, AFoldedAnswerEndsAsInvalidPastItsBound) {
    constexpr std::size_t kBound = 1u << 20;
    const std::string piece(kBound / 16, 'x');
    const auto repeated = [](std::string head, std::string each,
                             std::optional<std::string> tail = std::nullopt) {
        MockResponse r = MockResponse::sse("");
        r.pieces.clear();
        r.generator = [head = std::move(head), each = std::move(each),
                       tail = std::move(tail)](std::size_t i) -> std::optional<std::string> {
            if (i == 0) return head;
            if (tail && i == 17) return *tail;
            if (tail && i > 17) return std::nullopt;
            return each;
        };
        return r;
    };
    const std::string compatHead =
        sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"});
    const std::string compatText =
        sse({R"({"choices":[{"index":0,"delta":{"content":")" + piece + R"("}}]})"});
    const std::string compatEnd =
        sse({R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", "[DONE]"});
    const struct {
        const char* name;
        const char* model;
        const char* streamedID;  // a catalog model made to stream upstream, if any
        MockResponse response;
        const char* provider;  // empty: answered whole
    } cases[] = {
        {"endless text", "together/Qwen/Qwen3.5-9B", "", repeated(compatHead, compatText), "Together AI"},
        {"endless tool-call arguments", "together/Qwen/Qwen3.5-9B", "",
         repeated(
             sse({R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"f","arguments":""}}]}}]})"}),
             sse({R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":")" +
                  piece + R"("}}]}}]})"})),
         "Together AI"},
        {"endless Anthropic text", "anthropic/claude-haiku-4-5-20251001", "claude-haiku-4-5-20251001",
         repeated(
             namedEvent("message_start",
                        R"({"type":"message_start","message":{"usage":{"input_tokens":10}}})") +
                 namedEvent(
                     "content_block_start",
                     R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
             namedEvent("content_block_delta",
                        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                            piece + R"("}})")),
         "Anthropic"},
        {"text of exactly the bound", "together/Qwen/Qwen3.5-9B", "",
         repeated(compatHead, compatText, compatEnd), ""},
        {"one byte more", "together/Qwen/Qwen3.5-9B", "",
         repeated(compatHead, compatText,
                  sse({R"({"choices":[{"index":0,"delta":{"content":"y"}}]})"}) + compatEnd),
         "Together AI"},
    };
    std::size_t disconnects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        std::vector<core::AIModel> catalog = core::ModelCatalogData::all();
        for (core::AIModel& model : catalog)
            if (model.id == std::string_view(c.streamedID)) model.parameterSupport.requiresStreaming = true;
        ChatContext bounded = context();
        bounded.router = RequestRouter(std::move(catalog), {}, {}, {});
        bounded.foldedAnswerBytes = kBound;
        upstream.enqueue(c.response);
        const Answer a = run(ChatCompletionsRoute(std::move(bounded)), plainRequest(c.model));
        ASSERT_EQ(entries().size(), 1u);
        if (!*c.provider) {
            ASSERT_EQ(a.status, 200);
            EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content").as_string().size(), kBound);
            continue;
        }
        ASSERT_EQ(a.status, 502);
        EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
        EXPECT_EQ(a.json().at("error").at("message").as_string(),
                  std::string("Unexpected response from ") + c.provider + ": an answer larger than 1 MiB");
        EXPECT_EQ(entries()[0].status, 502);
        if (std::string_view(c.name).starts_with("endless")) {
            EXPECT_TRUE(upstream.waitForDisconnects(++disconnects));
        }
    }
}

// What a folded answer holds is counted at what it takes: an answer of many small tool calls
// reaches the bound at the calls' real cost (each at least a few hundred bytes folded and
// answered, not only its text), while one call whose id, name and provider member are sent again
// in every chunk holds them once, however often they come.
TEST_F(AggregatedStreamingAttemptTest, AFoldedAnswerCountsItsToolCallsAtWhatTheyTake) {
    constexpr std::size_t kBound = 1u << 20;
    // The stream of `count` chunks, the i-th made by `chunk`, then a finish and [DONE].
    const auto chunks = [](std::size_t count, std::function<std::string(std::size_t)> chunk) {
        MockResponse r = MockResponse::sse("");
        r.pieces.clear();
        r.generator = [count, chunk = std::move(chunk)](std::size_t i) -> std::optional<std::string> {
            if (i < count) return sse({chunk(i)});
            if (i == count)
                return sse(
                    {R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})", "[DONE]"});
            return std::nullopt;
        };
        return r;
    };
    const auto tinyCall = [](std::size_t i) {
        return R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":)" + std::to_string(i) +
               R"(,"id":"c","type":"function","function":{"name":"f","arguments":"a"}}]}}]})";
    };
    // The same call each time, with an id, a name and a provider member that change in each chunk
    // but keep their length.
    const auto numbered = [](std::size_t i) {
        std::string n = std::to_string(100000 + i);
        return R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_)" + n +
               R"(","function":{"name":"get_the_weather_)" + n + R"(","arguments":"a"},)" +
               R"("extra_content":{"google":{"thought_signature":")" + std::string(300, 's') + n +
               R"("}}}]}}]})";
    };
    const struct {
        const char* name;
        MockResponse response;
        std::size_t calls;  // in the answer; 0: refused
    } cases[] = {
        {"1,500 one-character calls", chunks(1500, tinyCall), 1500},
        {"4,000 one-character calls", chunks(4000, tinyCall), 0},
        {"one call repeating its members in 4,000 chunks", chunks(4000, numbered), 1},
    };
    // Each case on its own, so that one failing does not hide the others.
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        log->clear();
        ChatContext bounded = context();
        bounded.foldedAnswerBytes = kBound;
        upstream.enqueue(c.response);
        const Answer a =
            run(ChatCompletionsRoute(std::move(bounded)), plainRequest("together/Qwen/Qwen3.5-9B"));
        ASSERT_EQ(entries().size(), 1u);
        if (c.calls == 0) {
            ASSERT_EQ(a.status, 502);
            EXPECT_EQ(std::string(a.json().at("error").at("message").as_string()),
                      "Unexpected response from Together AI: an answer larger than 1 MiB");
            return;
        }
        ASSERT_EQ(a.status, 200);
        const auto body = a.json();
        const auto& calls = body.at("choices").at(0).at("message").at("tool_calls").as_array();
        ASSERT_EQ(calls.size(), c.calls);
        if (c.calls == 1) {
            const std::string last = std::to_string(100000 + 3999);
            EXPECT_EQ(calls[0].at("id").as_string(), "call_" + last);
            EXPECT_EQ(calls[0].at("function").at("name").as_string(), "get_the_weather_" + last);
            EXPECT_EQ(calls[0].at("function").at("arguments").as_string(), std::string(4000, 'a'));
            EXPECT_EQ(calls[0].at("extra_content").at("google").at("thought_signature").as_string(),
                      std::string(300, 's') + last);
        } else {
            EXPECT_EQ(calls.back().at("function").at("arguments"), "a");
        }
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace velmo::gateway
