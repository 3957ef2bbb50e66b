// Tool loops over two turns, from recorded fixtures (tests/data/tool-loops, sources in
// tests/data/provider-rules.md): the context keeps what an answer leaves for the next turn and
// builds the next upstream body from it. The mock upstream refuses what the real API refuses, so
// the second turn only succeeds when its body meets the provider's rules.
#include "gateway/chat/ChatContext.h"

#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "support/MockUpstream.h"
#include "support/SSEFixture.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <string>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using test::MockResponse;
using test::parseJSON;
using namespace chatfixture;

struct ChatContextTest : ChatPipelineFixture {};

std::string loopFixture(std::string_view family, std::string_view name) {
    return test::readTestData("tool-loops/" + std::string(family) + "/" + std::string(name));
}

// The members of the first tool call in a stream answer's frames, folded.
bj::object firstToolCall(const Answer& a) {
    bj::object call;
    for (const auto& frame : a.frames) {
        if (frame == "[DONE]") continue;
        const auto chunk = json::parse(frame)->as_object();
        const auto* choices = json::objectArrayMember(chunk, "choices");
        if (!choices || choices->empty()) continue;
        const auto* delta = json::objectMember(choices->front().as_object(), "delta");
        const auto* calls = delta ? json::objectArrayMember(*delta, "tool_calls") : nullptr;
        if (!calls) continue;
        for (const auto& member : calls->front().as_object())
            if (member.key() != "function") call[member.key()] = member.value();
    }
    return call;
}

const bj::array& upstreamMessages(const bj::object& body, std::string_view key) {
    return body.at(key).as_array();
}

std::string anthropicFinalAnswer() {
    return "event: message_start\n"
           R"(data: {"type":"message_start","message":{"usage":{"input_tokens":520}}})"
           "\n\n"
           "event: content_block_start\n"
           R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
           "\n\n"
           "event: content_block_delta\n"
           R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"14 C and overcast."}})"
           "\n\n"
           "event: message_delta\n"
           R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})"
           "\n\n"
           "event: message_stop\n"
           R"(data: {"type":"message_stop"})"
           "\n\n";
}

// Budget thinking in a tool loop: the thinking block (with its signature) of the answer that made
// the call goes back in front of the call, so thinking stays on across the loop.
TEST_F(ChatContextTest, AnthropicToolLoopUnderThinkingCarriesTheThinkingBack) {
    const ChatCompletionsRoute r = route();
    upstream.enqueue(MockResponse::sse(loopFixture("anthropic", "turn1.sse"), 97));
    const Answer first = run(r, loopFixture("anthropic", "turn1.request.json"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(firstToolCall(first).at("id"), "toolu_01T1x1fJ34qAmk2tNTrN7Up6");
    EXPECT_EQ(json::parse(upstream.requests().at(0).body)->at("thinking"),
              parseJSON(R"({"type":"enabled","budget_tokens":8192})"));

    upstream.enqueue(MockResponse::sse(anthropicFinalAnswer()));
    const Answer second = run(r, loopFixture("anthropic", "turn2.request.json"));
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(upstream.requestCount(), 2u);
    ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");

    const auto body = json::parse(upstream.requests().at(1).body)->as_object();
    EXPECT_EQ(body.at("thinking"), parseJSON(R"({"type":"enabled","budget_tokens":8192})"));
    EXPECT_EQ(body.at("max_tokens"), 12288);
    const auto& assistant = upstreamMessages(body, "messages").at(1).as_object();
    EXPECT_EQ(assistant.at("role"), "assistant");
    const auto& content = assistant.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(
        content[0],
        parseJSON(
            R"({"type":"thinking","thinking":"The user wants the current weather in Paris. I should call get_weather with city Paris.","signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"})"));
    EXPECT_EQ(content[1].at("type"), "tool_use");
    EXPECT_EQ(content[1].at("id"), "toolu_01T1x1fJ34qAmk2tNTrN7Up6");
}

// When the thinking behind the call is not known (another gateway run, or a call made by another
// provider of a fallback chain), the request goes without thinking rather than be refused.
TEST_F(ChatContextTest, AnthropicToolLoopWithUnknownThinkingGoesWithoutIt) {
    upstream.enqueue(MockResponse::sse(anthropicFinalAnswer()));
    std::string request = loopFixture("anthropic", "turn2.request.json");
    request.replace(request.find(R"("stream":true)"), 13, R"("stream":false)");
    upstream.enqueue(MockResponse::json(
        200,
        R"({"content":[{"type":"text","text":"14 C and overcast."}],"stop_reason":"end_turn","usage":{"input_tokens":520,"output_tokens":9}})"));
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        const Answer a = run(route(), streamed ? loopFixture("anthropic", "turn2.request.json") : request);
        ASSERT_EQ(a.status, 200) << a.body;
        const auto body = json::parse(upstream.requests().back().body)->as_object();
        EXPECT_FALSE(body.contains("thinking"));
        EXPECT_EQ(body.at("max_tokens"), 1024);
    }
    EXPECT_EQ(entries().size(), 2u);
    for (const auto& e : entries()) EXPECT_EQ(e.status, 200);
}

// Gemini 3 in a tool loop: the call's thought signature reaches the client as
// extra_content.google.thought_signature and comes back on the function call; a client that drops
// it gets the documented placeholder instead, and both requests validate.
TEST_F(ChatContextTest, GeminiThreeToolLoopCarriesTheThoughtSignature) {
    upstream.enqueue(MockResponse::sse(loopFixture("gemini", "turn1.sse")));
    const Answer first = run(route(), loopFixture("gemini", "turn1.request.json"));
    ASSERT_EQ(first.status, 200);
    const bj::object call = firstToolCall(first);
    EXPECT_EQ(call.at("id"), "fc_7a1b2c3d");
    EXPECT_EQ(call.at("extra_content"),
              parseJSON(R"({"google":{"thought_signature":"CsQCAdHtim9X2eLy0kQmYvJX0uVx1w"}})"));

    const std::string answer = sse(
        {R"({"candidates":[{"content":{"parts":[{"text":"14 C and overcast."}],"role":"model"},"finishReason":"STOP"}]})"});
    upstream.enqueue(MockResponse::sse(answer));
    Answer second = run(route(), loopFixture("gemini", "turn2.request.json"));
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");
    auto body = json::parse(upstream.requests().at(1).body)->as_object();
    EXPECT_EQ(upstream.requests().at(1).target,
              "/v1beta/models/gemini-3.6-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(
        body.at("contents").at(1).at("parts").at(0),
        parseJSON(
            R"({"functionCall":{"name":"get_weather","args":{"city":"Paris"},"id":"fc_7a1b2c3d"},"thoughtSignature":"CsQCAdHtim9X2eLy0kQmYvJX0uVx1w"})"));

    // The same turn from a client that kept no signature.
    auto dropped = json::parse(loopFixture("gemini", "turn2.request.json"))->as_object();
    dropped.at("messages").at(1).at("tool_calls").at(0).as_object().erase("extra_content");
    upstream.enqueue(MockResponse::sse(answer));
    second = run(route(), json::write(dropped, json::Style::compact));
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");
    body = json::parse(upstream.requests().at(2).body)->as_object();
    EXPECT_EQ(body.at("contents").at(1).at("parts").at(0).at("thoughtSignature"),
              "skip_thought_signature_validator");
}

// A whole Gemini answer carries the signature on its tool call too.
TEST_F(ChatContextTest, WholeGeminiAnswerCarriesTheThoughtSignature) {
    upstream.enqueue(MockResponse::json(
        200,
        R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"get_weather","args":{"city":"Paris"}},"thoughtSignature":"CsQCAdHtim9X"}],"role":"model"},"finishReason":"STOP"}]})"));
    std::string request = loopFixture("gemini", "turn1.request.json");
    request.replace(request.find(R"("stream":true)"), 13, R"("stream":false)");
    const Answer a = run(route(), request);
    ASSERT_EQ(a.status, 200);
    const auto answer = a.json();
    EXPECT_EQ(answer.at("choices").at(0).at("message").at("tool_calls").at(0).at("extra_content"),
              parseJSON(R"({"google":{"thought_signature":"CsQCAdHtim9X"}})"));
}

// A Qwen tool loop with thinking on: the second turn goes up streamed with thinking on and without
// the earlier reasoning, whether the client streams it or not.
TEST_F(ChatContextTest, QwenToolLoopWithThinking) {
    upstream.enqueue(MockResponse::sse(loopFixture("qwen", "turn1.sse")));
    const Answer first = run(route(), loopFixture("qwen", "turn1.request.json"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(firstToolCall(first).at("id"), "call_8f2a4d6b1c3e4f5a9b7c");

    const std::string answer =
        sse({R"({"choices":[{"index":0,"delta":{"content":"14 C and overcast."},"finish_reason":"stop"}]})"});
    std::string whole = loopFixture("qwen", "turn2.request.json");
    whole.replace(whole.find(R"("stream":true)"), 13, R"("stream":false)");
    for (const std::string& request : {loopFixture("qwen", "turn2.request.json"), whole}) {
        upstream.enqueue(MockResponse::sse(answer));
        const Answer second = run(route(), request);
        ASSERT_EQ(second.status, 200) << second.body;
        ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");
        const auto body = json::parse(upstream.requests().back().body)->as_object();
        EXPECT_EQ(body.at("enable_thinking"), true);
        EXPECT_EQ(body.at("stream"), true);
        EXPECT_FALSE(body.at("messages").at(1).as_object().contains("reasoning_content"));
        EXPECT_EQ(body.at("messages").at(1).at("tool_calls").at(0).at("id"), "call_8f2a4d6b1c3e4f5a9b7c");
    }
}

}  // namespace
}  // namespace velmo::gateway
