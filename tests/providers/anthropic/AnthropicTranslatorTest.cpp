/*
 * Covers both directions of the Anthropic translation: OpenAI chat requests turned into Messages
 * bodies by buildRequest (with imageTypeRefusal and usesAdaptiveThinking beside it), and Anthropic
 * answers turned back into OpenAI form by translateResponse, finishReason, normalizedUsage and
 * StreamMachine. Most tests are tables of cases written as JSON text, built into requests through
 * chatRequest or requestWithMembers. Results are compared as parsed JSON values, so member order
 * never matters. Stream tests feed one SSEEvent at a time to a StreamMachine and inspect its
 * public fields between calls, so each case depends on the events consumed before it. Many cases
 * also pass each built body to anthropicMessagesRefusal and expect it to report nothing.
 */
#include "core/AIModel.h"
#include "core/json/Json.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/anthropic/AnthropicTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/SSEEvent.h"
#include "support/ProviderRules.h"
#include "support/TranslatorTestHelpers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <regex>
#include <string>

namespace bj = boost::json;
using velmo::core::AIModel;
using velmo::providers::AnthropicResponseTranslator;
using velmo::providers::AnthropicTranslator;
using velmo::providers::ChatCompletionRequest;
using velmo::providers::ChunkEmitter;
using Kind = velmo::providers::ProviderError::Kind;
using velmo::providers::SSEEvent;
using velmo::test::chatRequest;
using velmo::test::compactJSON;
using velmo::test::parseJSON;
using velmo::test::requestWithMembers;

namespace {

// regex_match needs the whole id to match: "call_", eight upper-case hex digits, a hyphen, then
// three hex digits.
const std::regex kGeneratedID("call_[0-9A-F]{8}-[0-9A-F]{3}");

// Builds a model whose provider is always anthropic. The reasoning flag decides whether
// reasoning_effort may produce thinking. With no maxOutput, a request without a maximum gets 4096.
AIModel model(std::string id, bool reasoning = false, std::optional<std::int64_t> maxOutput = std::nullopt) {
    AIModel m;
    m.id = std::move(id);
    m.provider = velmo::core::ProviderID::anthropic;
    m.capabilities.reasoning = reasoning;
    m.maxOutputTokens = maxOutput;
    return m;
}

// The id, timestamp and model are fixed so translated answers can be checked exactly, for example
// the id asserted in WholeResponses.
ChunkEmitter testEmitter() {
    return ChunkEmitter("chatcmpl-0123456789ab", 1700000000, "anthropic/claude-x");
}

}  // namespace

// The OpenAI-only members (n, penalties, seed, logit_bias, logprobs, top_logprobs, stream_options)
// must not appear in the result. The system message moves to a top-level "system", "stop" becomes
// a one-element stop_sequences, "user" becomes metadata.user_id, and the model's own id replaces
// the request's alias. The model allows reasoning, but with no reasoning_effort no "thinking" is
// added, and max_tokens 256 stays although the model allows 64000.
TEST(AnthropicTranslator, WholeBodyKeepsOnlyTheMessagesMembers) {
    const auto body = AnthropicTranslator::buildRequest(
        chatRequest(R"({"model":"anthropic/alias","stream":true,"stream_options":{"include_usage":true},"n":1,
                    "frequency_penalty":0.5,"presence_penalty":0.1,"seed":7,"logit_bias":{},"logprobs":true,
                    "top_logprobs":2,"max_tokens":256,"temperature":0.3,"top_p":0.9,"top_k":40,"stop":"END",
                    "user":"u-1","messages":[{"role":"system","content":"Be brief."},
                                             {"role":"user","content":"Hi"}]})"),
        model("claude-sonnet-4-5-20250929", true, 64000));
    // Comparing bj::value objects ignores member order, so only the set of members and their
    // values count.
    EXPECT_EQ(bj::value(body), parseJSON(R"({"model":"claude-sonnet-4-5-20250929","max_tokens":256,
        "messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"system":"Be brief.",
        "temperature":0.3,"top_p":0.9,"top_k":40,"stop_sequences":["END"],"metadata":{"user_id":"u-1"},
        "stream":true})"));
}

// Each case lists the input messages, the expected Anthropic messages and the expected "system"
// text.
TEST(AnthropicTranslator, ConversationShapes) {
    struct Case {
        const char* name;
        const char* messages;
        const char* expectedMessages;
        const char* expectedSystem;  // nullptr: no "system"
    };
    // Example from the second case: "A" and the empty developer text (which is dropped) leave "A".
    // The parts "B" and "C" of one message join with a single line break, and separate messages
    // join with a blank line, giving "A\n\nB\nC". A tool message without tool_call_id gets an
    // empty tool_use_id. "data:;base64" reads "base64" as its media type, "data:,..." defaults to
    // image/png, a data URL without a comma goes as a url source, and a string image_url or an
    // audio part is dropped.
    const Case cases[] = {
        {"system only gets a continue turn", R"([{"role":"system","content":"S"}])",
         R"J([{"role":"user","content":[{"type":"text","text":"(continue)"}]}])J", "S"},
        {"system and developer texts join, empty ones dropped",
         R"([{"role":"system","content":"A"},{"role":"developer","content":""},
             {"role":"developer","content":[{"type":"text","text":"B"},{"type":"text","text":"C"}]},
             {"role":"user","content":"Q"}])",
         R"([{"role":"user","content":[{"type":"text","text":"Q"}]}])", "A\n\nB\nC"},
        {"leading assistant gets a continue turn",
         R"([{"role":"assistant","content":"Earlier answer"},{"role":"user","content":"Q"}])",
         R"J([{"role":"user","content":[{"type":"text","text":"(continue)"}]},
             {"role":"assistant","content":[{"type":"text","text":"Earlier answer"}]},
             {"role":"user","content":[{"type":"text","text":"Q"}]}])J",
         nullptr},
        {"leading tool result is already a user turn",
         R"([{"role":"tool","tool_call_id":"t1","content":"42"}])",
         R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"42"}]}])",
         nullptr},
        {"same roles merge; tool results and a following user message join",
         R"([{"role":"user","content":"A"},{"role":"user","content":[{"type":"text","text":"B"},{"type":"text","text":""}]},
             {"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}}]},
             {"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"r1"}]},
             {"role":"tool","content":"r2"},{"role":"user","content":"next"}])",
         R"([{"role":"user","content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]},
             {"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"f","input":{"x":1}}]},
             {"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"r1"},
                                       {"type":"tool_result","tool_use_id":"","content":"r2"},
                                       {"type":"text","text":"next"}]}])",
         nullptr},
        {"messages without blocks and unknown roles vanish",
         R"([{"role":"user","content":"Q"},{"role":"assistant","content":""},{"role":"critic","content":"x"},
             {"role":"user","content":42}])",
         R"([{"role":"user","content":[{"type":"text","text":"Q"}]}])", nullptr},
        {"tool-call arguments that are not an object become an empty input",
         R"([{"role":"user","content":"Q"},{"role":"assistant","content":"Let me look.","tool_calls":[
               {"id":"a","function":{"name":"f","arguments":"not json"}},
               {"id":"b","function":{"name":"g","arguments":"[1,2]"}},
               {"id":"c","function":{}},
               {"id":"d","function":"broken"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"Q"}]},
             {"role":"assistant","content":[{"type":"text","text":"Let me look."},
               {"type":"tool_use","id":"a","name":"f","input":{}},
               {"type":"tool_use","id":"b","name":"g","input":{}},
               {"type":"tool_use","id":"c","name":"unknown","input":{}}]}])",
         nullptr},
        {"images inline or by address",
         R"([{"role":"user","content":[
               {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}},
               {"type":"image_url","image_url":{"url":"data:;base64,AAAA"}},
               {"type":"image_url","image_url":{"url":"data:,BBBB"}},
               {"type":"image_url","image_url":{"url":"data:image/gif"}},
               {"type":"image_url","image_url":{"url":"https://example.com/cat.png"}},
               {"type":"image_url","image_url":"https://example.com/dropped.png"},
               {"type":"input_audio","input_audio":{}}]}])",
         R"([{"role":"user","content":[
               {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/4AAQ"}},
               {"type":"image","source":{"type":"base64","media_type":"base64","data":"AAAA"}},
               {"type":"image","source":{"type":"base64","media_type":"image/png","data":"BBBB"}},
               {"type":"image","source":{"type":"url","url":"data:image/gif"}},
               {"type":"image","source":{"type":"url","url":"https://example.com/cat.png"}}]}])",
         nullptr},
    };
    // On failure the compact messages array is printed, so the first difference can be found in a
    // long nested expectation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = AnthropicTranslator::buildRequest(
            chatRequest(std::string(R"({"model":"m","messages":)") + c.messages + "}"), model("claude-x"));
        EXPECT_EQ(body.at("messages"), parseJSON(c.expectedMessages)) << compactJSON(body.at("messages"));
        // A null expectedSystem means the body must have no "system" member at all, not an empty
        // one.
        if (c.expectedSystem)
            EXPECT_EQ(body.at("system"), bj::value(c.expectedSystem));
        else
            EXPECT_FALSE(body.contains("system"));
    }
}

// The first call has no id and the second has a number for its id. Both get generated string ids,
// and a function without "arguments" becomes an empty input object.
TEST(AnthropicTranslator, ToolCallWithoutIDGetsGeneratedID) {
    const auto body = AnthropicTranslator::buildRequest(
        chatRequest(
            R"({"model":"m","messages":[{"role":"user","content":"Q"},{"role":"assistant","content":"",
                   "tool_calls":[{"type":"function","function":{"name":"f"}},{"id":7,"function":{"name":"g"}}]}]})"),
        model("claude-x"));
    // Index 1 is the assistant turn, since the user's "Q" comes first.
    const auto& blocks = body.at("messages").as_array().at(1).as_object().at("content").as_array();
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& b : blocks) {
        const std::string id(b.as_object().at("id").as_string());
        EXPECT_TRUE(std::regex_match(id, kGeneratedID)) << id;
        EXPECT_EQ(b.as_object().at("input"), bj::value(bj::object{}));
    }
    // Two missing ids in one message must still get different values, or tool results could not be
    // matched to their calls.
    EXPECT_NE(blocks[0].as_object().at("id"), blocks[1].as_object().at("id"));
}

// Each case adds members to a minimal request and checks one key of the body. A null expected
// means that key must be missing.
TEST(AnthropicTranslator, Parameters) {
    struct Case {
        const char* name;
        const char* members;
        const char* key;
        const char* expected;  // nullptr: the key is absent
    };
    // Traced values: temperature 1.7 is capped to 1.0 while -0.5 passes unchanged, and
    // max_completion_tokens 500 wins over max_tokens 900. parallel_tool_calls false adds
    // disable_parallel_tool_use only when tools exist and the choice is not "none", turning a
    // missing choice into auto. A tool without a name is skipped, and non-object parameters become
    // an empty object schema.
    const Case cases[] = {
        {"temperature above 1 is capped", R"("temperature":1.7)", "temperature", "1.0"},
        {"temperature within range unchanged", R"("temperature":0.3)", "temperature", "0.3"},
        {"negative temperature unchanged", R"("temperature":-0.5)", "temperature", "-0.5"},
        {"temperature as text dropped", R"("temperature":"0.3")", "temperature", nullptr},
        {"top_k must be an integer", R"("top_k":2.5)", "top_k", nullptr},
        {"stop string", R"("stop":"END")", "stop_sequences", R"(["END"])"},
        {"stop array of strings", R"("stop":["a","b"])", "stop_sequences", R"(["a","b"])"},
        {"stop array of numbers dropped", R"("stop":[1,2])", "stop_sequences", nullptr},
        {"user as metadata", R"("user":"abc")", "metadata", R"({"user_id":"abc"})"},
        {"max_completion_tokens wins", R"("max_completion_tokens":500,"max_tokens":900)", "max_tokens",
         "500"},
        {"no maximum and no model maximum", "", "max_tokens", "4096"},
        {"stream defaults to false", "", "stream", "false"},
        {"tool_choice auto", R"("tool_choice":"auto")", "tool_choice", R"({"type":"auto"})"},
        {"tool_choice required", R"("tool_choice":"required")", "tool_choice", R"({"type":"any"})"},
        {"tool_choice none", R"("tool_choice":"none")", "tool_choice", R"({"type":"none"})"},
        {"tool_choice unknown string", R"("tool_choice":"sometimes")", "tool_choice", nullptr},
        {"tool_choice naming a function", R"("tool_choice":{"type":"function","function":{"name":"f"}})",
         "tool_choice", R"({"type":"tool","name":"f"})"},
        {"tool_choice object without a name", R"("tool_choice":{"type":"function"})", "tool_choice", nullptr},
        {"no parallel calls with tools",
         R"("parallel_tool_calls":false,"tools":[{"type":"function","function":{"name":"f"}}])",
         "tool_choice", R"({"type":"auto","disable_parallel_tool_use":true})"},
        {"none takes no parallel switch",
         R"("parallel_tool_calls":false,"tool_choice":"none","tools":[{"type":"function","function":{"name":"f"}}])",
         "tool_choice", R"({"type":"none"})"},
        {"no parallel calls beside a named tool",
         R"("parallel_tool_calls":false,"tool_choice":{"function":{"name":"f"}},"tools":[{"type":"function","function":{"name":"f"}}])",
         "tool_choice", R"({"type":"tool","name":"f","disable_parallel_tool_use":true})"},
        {"no parallel calls without tools", R"("parallel_tool_calls":false)", "tool_choice", nullptr},
        {"tools converted, nameless ones skipped",
         R"("tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object","properties":{"a":{"type":"string"}}}}},
                     {"type":"function","function":{"description":"no name"}},{"type":"web_search"},
                     {"function":{"name":"g","parameters":"bad"}}])",
         "tools",
         R"([{"name":"f","description":"d","input_schema":{"type":"object","properties":{"a":{"type":"string"}}}},
             {"name":"g","input_schema":{"type":"object","properties":{}}}])"},
        {"empty tools array still sent", R"("tools":[])", "tools", "[]"},
        {"json_schema response format alone",
         R"("response_format":{"type":"json_schema","json_schema":{"name":"x"}})", "system",
         "\"You must respond with valid JSON only \u2014 no prose, no markdown fences.\""},
        {"text response format changes nothing", R"("response_format":{"type":"text"})", "system", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body =
            AnthropicTranslator::buildRequest(chatRequest(requestWithMembers(c.members)), model("claude-x"));
        // body.at on a missing key would throw, so absence is read as a null value, which never
        // equals a parsed expectation.
        if (c.expected)
            EXPECT_EQ(body.contains(c.key) ? body.at(c.key) : bj::value(), parseJSON(c.expected))
                << compactJSON(body);
        else
            EXPECT_FALSE(body.contains(c.key)) << compactJSON(body);
    }
}

// The JSON-only sentence is added after the client's system text, separated by a blank line,
// instead of replacing it.
TEST(AnthropicTranslator, JSONModeSentenceFollowsSystemText) {
    const auto body = AnthropicTranslator::buildRequest(
        chatRequest(R"({"model":"m","response_format":{"type":"json_object"},
                   "messages":[{"role":"system","content":"Be terse."},{"role":"user","content":"Hi"}]})"),
        model("claude-x"));
    EXPECT_EQ(
        body.at("system"),
        bj::value("Be terse.\n\nYou must respond with valid JSON only \u2014 no prose, no markdown fences."));
}

// Each case sets the effort or a client thinking object, and checks the thinking member and the
// resulting max_tokens.
TEST(AnthropicTranslator, ExtendedThinking) {
    struct Case {
        const char* name;
        const char* members;
        const char* modelID;
        bool reasoning;
        const char* expectedThinking;  // nullptr: no "thinking"
        std::int64_t expectedMaxTokens;
    };
    // Budgets from the cases: low 1024, medium 8192 (also for an unknown effort), high 24576. A
    // maximum not above the budget is raised to budget plus 4096: 1000 with high gives 28672, and
    // 1024 with low gives 5120 because equal does not count as above. Adaptive models get
    // {"type":"adaptive"} with the maximum untouched. A forced tool choice (required or a named
    // tool) drops enabled thinking, but an explicit disabled object stays.
    const Case cases[] = {
        {"high raises a small maximum", R"("reasoning_effort":"high","max_tokens":1000)", "claude-opus-4-6",
         true, R"({"type":"enabled","budget_tokens":24576})", 28672},
        {"a large maximum stays", R"("reasoning_effort":"high","max_tokens":30000)", "claude-opus-4-6", true,
         R"({"type":"enabled","budget_tokens":24576})", 30000},
        {"low at exactly the budget is raised", R"("reasoning_effort":"low","max_tokens":1024)",
         "claude-opus-4-6", true, R"({"type":"enabled","budget_tokens":1024})", 5120},
        {"medium", R"("reasoning_effort":"medium","max_tokens":1000)", "claude-sonnet-4-6", true,
         R"({"type":"enabled","budget_tokens":8192})", 12288},
        {"unknown effort counts as medium", R"("reasoning_effort":"turbo","max_tokens":1000)",
         "claude-sonnet-4-6", true, R"({"type":"enabled","budget_tokens":8192})", 12288},
        {"none turns thinking off", R"("reasoning_effort":"none","max_tokens":1000)", "claude-opus-4-6", true,
         nullptr, 1000},
        {"none turns adaptive thinking off too", R"("reasoning_effort":"none","max_tokens":1000)",
         "claude-sonnet-5", true, nullptr, 1000},
        {"adaptive model leaves the maximum alone", R"("reasoning_effort":"high","max_tokens":1000)",
         "claude-sonnet-5", true, R"({"type":"adaptive"})", 1000},
        {"model without reasoning", R"("reasoning_effort":"high","max_tokens":1000)", "claude-opus-4-6",
         false, nullptr, 1000},
        {"client thinking object wins, even without reasoning",
         R"("reasoning_effort":"high","thinking":{"type":"enabled","budget_tokens":2000},"max_tokens":1000)",
         "claude-haiku-3", false, R"({"type":"enabled","budget_tokens":2000})", 1000},
        {"forced tool choice turns thinking off",
         R"("reasoning_effort":"high","max_tokens":1000,"tool_choice":"required","tools":[{"function":{"name":"f"}}])",
         "claude-opus-4-6", true, nullptr, 1000},
        {"named tool turns the client's thinking off",
         R"("thinking":{"type":"enabled","budget_tokens":2000},"tool_choice":{"function":{"name":"f"}},"tools":[{"function":{"name":"f"}}])",
         "claude-opus-4-6", true, nullptr, 4096},
        {"automatic tool choice keeps thinking",
         R"("reasoning_effort":"low","max_tokens":8000,"tool_choice":"auto","tools":[{"function":{"name":"f"}}])",
         "claude-opus-4-6", true, R"({"type":"enabled","budget_tokens":1024})", 8000},
        {"disabled thinking stays beside a forced tool",
         R"("thinking":{"type":"disabled"},"tool_choice":"required","tools":[{"function":{"name":"f"}}])",
         "claude-opus-4-6", true, R"({"type":"disabled"})", 4096},
    };
    // Every case goes through the same build, only the request members and the model change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = AnthropicTranslator::buildRequest(chatRequest(requestWithMembers(c.members)),
                                                            model(c.modelID, c.reasoning));
        if (c.expectedThinking)
            EXPECT_EQ(body.contains("thinking") ? body.at("thinking") : bj::value(),
                      parseJSON(c.expectedThinking));
        else
            EXPECT_FALSE(body.contains("thinking")) << compactJSON(body);
        // max_tokens is always present, so at() here must not throw. Without a client maximum it
        // falls back to 4096, as in the named-tool case.
        EXPECT_EQ(body.at("max_tokens"), bj::value(c.expectedMaxTokens));
    }
}

// The Messages API refuses temperature, top_k and a top_p below 0.95 beside thinking; every body
// built here is one the API accepts.
TEST(AnthropicTranslator, SamplingBesideThinking) {
    // thinking says whether the body should carry thinking, which decides which sampling members
    // may remain.
    struct Case {
        const char* name;
        const char* members;
        bool thinking;
    };
    // The two medium-effort cases differ only by name: the adaptive one picks claude-sonnet-5 in
    // the build below.
    const Case cases[] = {
        {"budget thinking", R"("reasoning_effort":"medium")", true},
        {"adaptive thinking", R"("reasoning_effort":"medium")", true},
        {"client thinking", R"("thinking":{"type":"enabled","budget_tokens":2048})", true},
        {"client disabled thinking", R"("thinking":{"type":"disabled"})", false},
        {"thinking dropped for a forced tool",
         R"("reasoning_effort":"medium","tool_choice":"required","tools":[{"function":{"name":"f"}}])",
         false},
        {"no thinking", "", false},
    };
    for (const auto& c : cases) {
        // The three top_p values surround 0.95: 0.97 and 0.95 must survive thinking, and 0.9 must
        // be removed.
        for (const double topP : {0.97, 0.95, 0.9}) {
            SCOPED_TRACE(std::string(c.name) + ", top_p " + std::to_string(topP));
            // A comma joins the fixed sampling members to the case's members only when the case
            // has any, keeping the JSON valid for the "no thinking" case.
            const auto body = AnthropicTranslator::buildRequest(
                chatRequest(requestWithMembers(R"("temperature":0.5,"top_k":20,"top_p":)" +
                                               std::to_string(topP) + (*c.members ? "," : "") + c.members)),
                model(std::string(c.name) == "adaptive thinking" ? "claude-sonnet-5" : "claude-opus-4-6",
                      true));
            EXPECT_EQ(body.contains("temperature"), !c.thinking);
            EXPECT_EQ(body.contains("top_k"), !c.thinking);
            // top_p stays when there is no thinking or when it is at least 0.95, while temperature
            // and top_k are removed whenever thinking is on.
            EXPECT_EQ(body.contains("top_p"), !c.thinking || topP >= 0.95);
            EXPECT_EQ(velmo::test::anthropicMessagesRefusal(body), std::nullopt) << compactJSON(body);
        }
    }
}

// Shapes clients send that the Messages API refuses as they stand: whitespace-only stop sequences
// are left out, image media types in another spelling are written as the API takes them.
TEST(AnthropicTranslator, ShapesTheAPIRefusesAreSentAsItTakesThem) {
    // Image cases supply their own "messages". The others get a default user message added at 688,
    // so the request is never empty.
    const std::string image =
        R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":")";
    struct Case {
        const char* name;
        std::string members;
        const char* key;
        const char* expected;  // nullptr: the key is absent
    };
    // Whitespace-only entries (space, tab/CR/LF, empty, the ideographic space) are dropped, while
    // entries with visible text keep their blanks. "jpg" becomes image/jpeg and upper- or
    // mixed-case types are lowered.
    const Case cases[] = {
        {"line break alone", R"("stop":["\n"])", "stop_sequences", nullptr},
        {"line break as a string", R"("stop":"\n")", "stop_sequences", nullptr},
        {"blanks beside others", R"("stop":[" ","END","\t\r\n","","\u3000","###"])", "stop_sequences",
         R"(["END","###"])"},
        {"text with blanks kept as written", R"("stop":[" END\n"])", "stop_sequences", R"([" END\n"])"},
        {"jpg alias", image + R"(data:image/jpg;base64,AA"}}]}])", "messages",
         R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"AA"}}]}])"},
        {"upper case", image + R"(data:IMAGE/PNG;base64,AA"}}]}])", "messages",
         R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}]}])"},
        {"mixed case", image + R"(data:Image/WebP;base64,AA"}}]}])", "messages",
         R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/webp","data":"AA"}}]}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string members = c.members.starts_with(R"("messages")")
                                        ? c.members
                                        : c.members + R"(,"messages":[{"role":"user","content":"Q"}])";
        const auto body = AnthropicTranslator::buildRequest(chatRequest(R"({"model":"m",)" + members + "}"),
                                                            model("claude-x"));
        // A missing key reads as null and a null expected is null too, so "absent" and a parsed
        // value are checked by one comparison.
        EXPECT_EQ(body.contains(c.key) ? body.at(c.key) : bj::value(),
                  c.expected ? parseJSON(c.expected) : bj::value())
            << compactJSON(body);
        EXPECT_EQ(velmo::test::anthropicMessagesRefusal(body), std::nullopt) << compactJSON(body);
    }
}

// Inline images of a type the API does not take are refused before anything is sent.
TEST(AnthropicTranslator, ImageTypeRefusal) {
    // Builds a request with a single image part under the given role, so only that role's handling
    // is tested.
    const auto withContent = [](std::string_view role, std::string_view url) {
        return R"({"model":"m","messages":[{"role":")" + std::string(role) +
               R"(","content":[{"type":"image_url","image_url":{"url":")" + std::string(url) + R"("}}]}]})";
    };
    struct Case {
        const char* role;
        const char* url;
        bool refused;
    };
    // bmp, svg and tiff (even in an assistant turn) are refused, as is "data:;base64" whose media
    // type reads "base64". A data URL without a type counts as png, IMAGE/JPG is normalized before
    // checking, a URL is not checked, and system and tool roles never carry images.
    const Case cases[] = {
        {"user", "data:image/bmp;base64,AA", true},
        {"user", "data:image/svg+xml;base64,AA", true},
        {"user", "data:;base64,AA", true},  // the media type reads "base64"
        {"assistant", "data:image/tiff;base64,AA", true},
        {"user", "data:,AA", false},  // no media type: image/png
        {"user", "data:IMAGE/JPG;base64,AA", false},
        {"user", "data:image/gif;base64,AA", false},
        {"user", "https://example.com/a.bmp", false},   // by address: the API reads the type itself
        {"system", "data:image/bmp;base64,AA", false},  // never sent as an image
        {"tool", "data:image/bmp;base64,AA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.url);
        // The check needs only the request, no model, and returns the refusal text or nothing.
        const auto refusal = AnthropicTranslator::imageTypeRefusal(chatRequest(withContent(c.role, c.url)));
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(*refusal,
                      "Anthropic accepts only image/jpeg, image/png, image/gif and image/webp images");
        }
    }
}

// Given the listed ids, the check is case-sensitive ("Claude-Opus-5" fails), a region prefix such
// as "eu." still matches, and "claude-opus-4-7" passes while "claude-fable-4-7" and
// "claude-opus-4-6" do not.
TEST(AnthropicTranslator, AdaptiveThinkingModels) {
    for (const char* id : {"claude-opus-5", "claude-sonnet-5", "claude-fable-5", "claude-opus-4-8",
                           "claude-opus-4-7", "claude-haiku-4-9", "eu.claude-sonnet-5-20260101-v1"})
        EXPECT_TRUE(AnthropicTranslator::usesAdaptiveThinking(id)) << id;
    for (const char* id :
         {"claude-opus-4-6", "claude-sonnet-4-6", "claude-haiku-4-5-20251001", "claude-opus-4-5-20251101",
          "claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "Claude-Opus-5", "claude-fable-4-7"})
        EXPECT_FALSE(AnthropicTranslator::usesAdaptiveThinking(id)) << id;
}

// Each case checks the message, the finish reason and the usage of a whole (non-streamed) answer.
TEST(AnthropicResponseTranslator, WholeResponses) {
    struct Case {
        const char* name;
        const char* response;
        const char* expectedMessage;
        const char* expectedFinish;
        const char* expectedUsage;
    };
    // Usage trace: input 5 + cache read 3 + cache creation 2 = 10 prompt tokens, plus 4 completion
    // = 14 total, with cached_tokens 3. Text blocks are joined in order ("Hello" + " world"), and
    // redacted thinking is left out of reasoning_content. Content is null when only tool calls
    // come back, and the arguments are written compactly without escaping "/". An answer with no
    // content and no usage still gets "" and zero counts.
    const Case cases[] = {
        {"tool use without text",
         R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"tool_use","id":"toolu_1",
             "name":"get_weather","input":{"city":"Paris/FR"}}],"stop_reason":"tool_use",
             "usage":{"input_tokens":20,"output_tokens":9}})",
         R"({"role":"assistant","content":null,"tool_calls":[{"id":"toolu_1","type":"function",
             "function":{"name":"get_weather","arguments":"{\"city\":\"Paris/FR\"}"}}]})",
         "tool_calls", R"({"prompt_tokens":20,"completion_tokens":9,"total_tokens":29})"},
        {"text and thinking",
         R"({"content":[{"type":"thinking","thinking":"Hmm.","signature":"sig"},{"type":"text","text":"Hello"},
             {"type":"redacted_thinking","data":"x"},{"type":"text","text":" world"}],"stop_reason":"end_turn",
             "usage":{"input_tokens":5,"cache_read_input_tokens":3,"cache_creation_input_tokens":2,"output_tokens":4}})",
         R"({"role":"assistant","content":"Hello world","reasoning_content":"Hmm."})", "stop",
         R"({"prompt_tokens":10,"completion_tokens":4,"total_tokens":14,"prompt_tokens_details":{"cached_tokens":3}})"},
        {"no content, no usage", R"({"stop_reason":"max_tokens"})", R"({"role":"assistant","content":""})",
         "length", R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out =
            AnthropicResponseTranslator::translateResponse(parseJSON(c.response).as_object(), testEmitter());
        const auto& choice = out.at("choices").as_array().at(0).as_object();
        EXPECT_EQ(out.at("object"), bj::value("chat.completion"));
        EXPECT_EQ(out.at("id"), bj::value("chatcmpl-0123456789ab"));
        EXPECT_EQ(choice.at("message"), parseJSON(c.expectedMessage)) << compactJSON(choice.at("message"));
        EXPECT_EQ(choice.at("finish_reason"), bj::value(c.expectedFinish));
        EXPECT_EQ(out.at("usage"), parseJSON(c.expectedUsage));
    }
}

// A tool_use with neither id nor input still yields a generated id and "{}" for its arguments.
TEST(AnthropicResponseTranslator, ToolUseWithoutIDGetsGeneratedID) {
    const auto out = AnthropicResponseTranslator::translateResponse(
        parseJSON(R"({"content":[{"type":"tool_use","name":"f"}]})").as_object(), testEmitter());
    const auto& call =
        out.at("choices").as_array()[0].as_object().at("message").as_object().at("tool_calls").as_array()[0];
    EXPECT_TRUE(std::regex_match(std::string(call.as_object().at("id").as_string()), kGeneratedID));
    EXPECT_EQ(call.as_object().at("function").as_object().at("arguments"), bj::value("{}"));
}

// Both a missing reason and an unknown one map to "stop", so new upstream reasons never fail the
// request.
TEST(AnthropicResponseTranslator, FinishReasons) {
    const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
        {std::nullopt, "stop"},     {"end_turn", "stop"},
        {"stop_sequence", "stop"},  {"pause_turn", "stop"},
        {"max_tokens", "length"},   {"model_context_window_exceeded", "length"},
        {"tool_use", "tool_calls"}, {"refusal", "content_filter"},
        {"something_new", "stop"},
    };
    for (const auto& [reason, expected] : cases)
        EXPECT_EQ(AnthropicResponseTranslator::finishReason(reason), expected) << reason.value_or("(none)");
}

// usage is on, so the stop chunk at the end carries the counts gathered by the earlier events in
// this same machine.
TEST(AnthropicResponseTranslator, StreamEventDispatch) {
    AnthropicResponseTranslator::StreamMachine m(testEmitter(), true);

    auto keepAlive = m.consume(SSEEvent{"ping", R"({"type":"ping"})"});
    EXPECT_TRUE(keepAlive.payloads.empty());
    EXPECT_FALSE(keepAlive.done);

    // A named event whose data is not JSON is ignored, whatever its name.
    auto notJSON = m.consume(SSEEvent{"message_stop", "not json"});
    EXPECT_TRUE(notJSON.payloads.empty());
    EXPECT_FALSE(notJSON.done);

    // Usage alone, without a stop reason, updates the count and sends nothing.
    auto usageOnly = m.consume(SSEEvent{"message_delta", R"({"usage":{"output_tokens":7}})"});
    EXPECT_TRUE(usageOnly.payloads.empty());
    EXPECT_EQ(m.completionTokens, 7);

    // Without a name the data's "type" decides.
    auto stop = m.consume(SSEEvent{std::nullopt, R"({"type":"message_stop"})"});
    EXPECT_TRUE(stop.done);
    ASSERT_EQ(stop.payloads.size(), 1u);
    EXPECT_EQ(parseJSON(stop.payloads[0]).at("usage"),
              parseJSON(R"({"prompt_tokens":0,"completion_tokens":7,"total_tokens":7})"));

    // With usage off, message_stop ends the stream without any chunk.
    AnthropicResponseTranslator::StreamMachine quiet(testEmitter(), false);
    auto quietStop = quiet.consume(SSEEvent{"message_stop", R"({"type":"message_stop"})"});
    EXPECT_TRUE(quietStop.done);
    EXPECT_TRUE(quietStop.payloads.empty());
}

// The text block start makes the next input_json_delta a fragment outside any tool block, so it is
// dropped.
TEST(AnthropicResponseTranslator, StreamToolBlocks) {
    AnthropicResponseTranslator::StreamMachine m(testEmitter(), false);
    m.consume(SSEEvent{"content_block_start", R"({"content_block":{"type":"text","text":""}})"});
    // Argument fragments outside a tool block are dropped.
    EXPECT_TRUE(m.consume(SSEEvent{"content_block_delta",
                                   R"({"delta":{"type":"input_json_delta","partial_json":"{}"}})"})
                    .payloads.empty());

    // A tool_use start without id or name still opens call index 0, with a generated id and an
    // empty name.
    auto start = m.consume(SSEEvent{"content_block_start", R"({"content_block":{"type":"tool_use"}})"});
    ASSERT_EQ(start.payloads.size(), 1u);
    const auto call = parseJSON(start.payloads[0]).at("choices").at(0).at("delta").at("tool_calls").at(0);
    EXPECT_EQ(call.at("index"), bj::value(0));
    EXPECT_TRUE(std::regex_match(std::string(call.at("id").as_string()), kGeneratedID));
    EXPECT_EQ(call.at("function").at("name"), bj::value(""));

    // The block stop clears currentBlockIsTool, so later argument fragments are dropped again. A
    // start without a content_block object leaves toolIndex at 0, the index of the only tool
    // block.
    m.consume(SSEEvent{"content_block_stop", R"({"type":"content_block_stop","index":1})"});
    EXPECT_FALSE(m.currentBlockIsTool);
    EXPECT_TRUE(m.consume(SSEEvent{"content_block_delta",
                                   R"({"delta":{"type":"input_json_delta","partial_json":"{}"}})"})
                    .payloads.empty());
    // A block start without a "content_block" object changes nothing.
    EXPECT_TRUE(m.consume(SSEEvent{"content_block_start", R"({"index":3})"}).payloads.empty());
    EXPECT_EQ(m.toolIndex, 0);
}

// A message_delta carrying a stop reason emits exactly one chunk with the mapped finish_reason,
// and records it in finishReasonSent.
TEST(AnthropicResponseTranslator, StreamStopReasonsAreRecorded) {
    const std::pair<const char*, const char*> cases[] = {
        {"pause_turn", "stop"},
        {"model_context_window_exceeded", "length"},
        {"refusal", "content_filter"},
        {"brand_new_reason", "stop"},
    };
    for (const auto& [reason, expected] : cases) {
        AnthropicResponseTranslator::StreamMachine m(testEmitter(), false);
        auto out = m.consume(
            SSEEvent{"message_delta", std::string(R"({"delta":{"stop_reason":")") + reason + "\"}}"});
        ASSERT_EQ(out.payloads.size(), 1u);
        EXPECT_EQ(parseJSON(out.payloads[0]).at("choices").at(0).at("finish_reason"), bj::value(expected));
        EXPECT_EQ(m.finishReasonSent, std::optional<std::string>(expected));
    }
}

// An "error" event, or an event of any name whose data holds an "error" member that is not null,
// ends the answer as the upstream's failure, whatever its data: it makes no payload of its own (the
// relay sends the gateway's error frame), and only the first one counts.
TEST(AnthropicResponseTranslator, StreamErrorEvents) {
    // Each case gives one event, the kind it should produce, and the wire message and type
    // expected.
    struct Case {
        std::optional<std::string> event;
        const char* data;
        Kind kind;
        const char* message;  // of the wire form
        const char* type;
    };
    // A type of rate_limit_error gives rateLimited and every other type gives serverError. A
    // string error becomes the message with type api_error. With no usable message the wire form
    // falls back to the HTTP 502 sentence, including when "error" is just true.
    const Case cases[] = {
        {"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         Kind::serverError, "Overloaded", "overloaded_error"},
        {"error", R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})",
         Kind::rateLimited, "Slow down", "rate_limit_error"},
        {"error", R"({"type":"error","error":"boom"})", Kind::serverError, "boom", "api_error"},
        {"error", R"({"type":"error"})", Kind::serverError, "Anthropic upstream error (HTTP 502).",
         "api_error"},
        {std::nullopt, R"({"error":{"type":"rate_limit_error","message":"Slow down"}})", Kind::rateLimited,
         "Slow down", "rate_limit_error"},
        {"content_block_delta",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"},"error":true})",
         Kind::serverError, "Anthropic upstream error (HTTP 502).", "api_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        AnthropicResponseTranslator::StreamMachine m(testEmitter(), true);
        auto out = m.consume(SSEEvent{c.event, c.data});
        EXPECT_TRUE(out.done);
        EXPECT_TRUE(out.payloads.empty());
        ASSERT_TRUE(m.upstreamError);
        EXPECT_EQ(m.upstreamError->kind(), c.kind);
        EXPECT_EQ(m.upstreamError->openAIWire().message, c.message);
        EXPECT_EQ(m.upstreamError->openAIWire().type, c.type);
        // A second error event leaves the first error untouched, so the message still equals the
        // first case's message.
        m.consume(SSEEvent{"error", R"({"type":"error","error":{"type":"api_error","message":"later"}})"});
        EXPECT_EQ(m.upstreamError->openAIWire().message, c.message);
    }
    // A null or false "error" beside an event is no error.
    for (const char* none : {"null", "false"}) {
        SCOPED_TRACE(none);
        AnthropicResponseTranslator::StreamMachine m(testEmitter(), true);
        const auto out = m.consume(SSEEvent{
            "content_block_delta",
            std::string(
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"},"error":)") +
                none + "}"});
        EXPECT_FALSE(out.done);
        EXPECT_FALSE(m.upstreamError);
        EXPECT_TRUE(m.sentContent);
    }
}

// 19999 two-byte characters make 39998 bytes. "abc" is still taken whole, giving 40001 bytes.
// "more" is then left out of the preview, yet it still produces its chunk.
TEST(AnthropicResponseTranslator, StreamTextPreviewStopsGrowingButChunksFlow) {
    AnthropicResponseTranslator::StreamMachine m(testEmitter(), false);
    // 19999 two-byte characters: below the limit, so the next delta is still taken whole.
    std::string nearlyFull;
    for (int i = 0; i < 19999; ++i) nearlyFull += "\xC3\xA9";
    auto delta = [](const std::string& text) {
        return SSEEvent{"content_block_delta",
                        velmo::core::json::write(
                            bj::object{{"delta", bj::object{{"type", "text_delta"}, {"text", text}}}},
                            velmo::core::json::Style::compact)};
    };
    m.consume(delta(nearlyFull));
    m.consume(delta("abc"));
    EXPECT_EQ(m.textPreview, nearlyFull + "abc");
    auto later = m.consume(delta("more"));
    EXPECT_EQ(later.payloads.size(), 1u);
    EXPECT_EQ(m.textPreview, nearlyFull + "abc");
}

// Token counts come from the upstream: absurd ones are held at the int64 limit, never wrapped.
TEST(AnthropicResponseTranslator, AbsurdUsageCountsSaturate) {
    // Three int64 maxima plus 5 would wrap if added plainly. normalizedUsage and the stream must
    // both hold the sums at kMax.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::string huge = std::to_string(kMax);
    const auto usage = AnthropicResponseTranslator::normalizedUsage(
        parseJSON(R"({"input_tokens":)" + huge + R"(,"cache_read_input_tokens":)" + huge +
                  R"(,"cache_creation_input_tokens":5,"output_tokens":)" + huge + "}")
            .as_object());
    EXPECT_EQ(usage.at("prompt_tokens"), kMax);
    EXPECT_EQ(usage.at("total_tokens"), kMax);

    AnthropicResponseTranslator::StreamMachine m(testEmitter(), true);
    // message_start carries input and cache-creation tokens, and the message_delta then adds the
    // output count, so both saturating paths are exercised before the stop.
    m.consume(SSEEvent{"message_start", R"({"message":{"usage":{"input_tokens":)" + huge +
                                            R"(,"cache_creation_input_tokens":)" + huge + "}}}"});
    m.consume(SSEEvent{"message_delta", R"({"usage":{"output_tokens":)" + huge + "}}"});
    const auto stop = m.consume(SSEEvent{"message_stop", R"({"type":"message_stop"})"});
    ASSERT_EQ(stop.payloads.size(), 1u);
    EXPECT_EQ(m.promptTokens, kMax);
    EXPECT_EQ(parseJSON(stop.payloads[0]).at("usage").at("total_tokens"), kMax);
}

// Budget thinking in a tool loop: the last assistant message with tool calls must open with its
// thinking. Known thinking goes back in front of the calls; without it the request goes without
// thinking (and without the budget's raise of max_tokens). Every body is one the API accepts.
TEST(AnthropicTranslator, ThinkingInToolLoops) {
    // The last assistant turn has two calls answered by tool results, with no later user turn, so
    // the tool loop is still open when the request is built.
    const std::string loop =
        R"({"model":"m","max_tokens":1000,"messages":[{"role":"user","content":"Weather?"},
            {"role":"assistant","content":"Checking.","tool_calls":[{"id":"toolu_1","type":"function","function":{"name":"w","arguments":"{}"}},
                                                                   {"id":"toolu_2","type":"function","function":{"name":"w","arguments":"{}"}}]},
            {"role":"tool","tool_call_id":"toolu_1","content":"rain"},{"role":"tool","tool_call_id":"toolu_2","content":"wind"}],
            "tools":[{"type":"function","function":{"name":"w"}}],)";
    const bj::array known{bj::object{{"type", "thinking"}, {"thinking", "Call w."}, {"signature", "sig"}}};
    // The lookup knows thinking only for toolu_2. One known call in the open turn is enough to
    // carry thinking back.
    const AnthropicTranslator::ThinkingLookup lookup = [&](std::string_view id) -> std::optional<bj::array> {
        if (id == "toolu_2") return known;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::string request;
        const char* modelID;
        bool withLookup;
        const char* thinking;  // nullptr: none
        std::int64_t maxTokens;
        const char* firstAssistantBlock;
    };
    // Traced values: without known thinking, budget thinking is dropped and max_tokens stays 1000.
    // With it, medium gives 8192 and 1000 is raised to 12288, with thinking as the first block. A
    // client thinking object is dropped the same way, while adaptive thinking stays. Effort "none"
    // carries nothing even with a lookup, and a loop that is already finished keeps low thinking
    // (1024 → 5120).
    const Case cases[] = {
        {"unknown thinking: left out", loop + R"("reasoning_effort":"medium"})", "claude-opus-4-6", false,
         nullptr, 1000, "text"},
        {"known thinking: carried back", loop + R"("reasoning_effort":"medium"})", "claude-opus-4-6", true,
         R"({"type":"enabled","budget_tokens":8192})", 12288, "thinking"},
        {"client thinking object, unknown thinking",
         loop + R"("thinking":{"type":"enabled","budget_tokens":2048}})", "claude-opus-4-6", false, nullptr,
         1000, "text"},
        {"adaptive thinking stays", loop + R"("reasoning_effort":"medium"})", "claude-sonnet-5", false,
         R"({"type":"adaptive"})", 1000, "text"},
        {"no thinking asked: nothing carried back", loop + R"("reasoning_effort":"none"})", "claude-opus-4-6",
         true, nullptr, 1000, "text"},
        {"finished loop keeps thinking",
         R"({"model":"m","max_tokens":1000,"reasoning_effort":"low","messages":[{"role":"user","content":"a"},
             {"role":"assistant","content":"b"},{"role":"user","content":"c"}]})",
         "claude-opus-4-6", false, R"({"type":"enabled","budget_tokens":1024})", 5120, "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null lookup stands for "no thinking known" for every call.
        const auto body = AnthropicTranslator::buildRequest(chatRequest(c.request), model(c.modelID, true),
                                                            c.withLookup ? lookup : nullptr);
        if (c.thinking)
            EXPECT_EQ(body.contains("thinking") ? body.at("thinking") : bj::value(), parseJSON(c.thinking));
        else
            EXPECT_FALSE(body.contains("thinking")) << compactJSON(body);
        EXPECT_EQ(body.at("max_tokens"), bj::value(c.maxTokens));
        // messages[1] is the assistant turn of the loop, whose first block shows whether thinking
        // went back in front.
        EXPECT_EQ(body.at("messages").at(1).at("content").at(0).at("type"), bj::value(c.firstAssistantBlock));
        EXPECT_EQ(velmo::test::anthropicMessagesRefusal(body), std::nullopt) << compactJSON(body);
    }

    // Carried back: the thinking first, then the text, then the calls.
    const auto body = AnthropicTranslator::buildRequest(chatRequest(loop + R"("reasoning_effort":"medium"})"),
                                                        model("claude-opus-4-6", true), lookup);
    // The full order is checked: thinking with its signature first, then the text, then both
    // tool_use blocks in their original order.
    EXPECT_EQ(
        compactJSON(body.at("messages").at(1).at("content")),
        compactJSON(parseJSON(
            R"([{"type":"thinking","thinking":"Call w.","signature":"sig"},{"type":"text","text":"Checking."},
                      {"type":"tool_use","id":"toolu_1","name":"w","input":{}},{"type":"tool_use","id":"toolu_2","name":"w","input":{}}])")));
}

// What an answer leaves for its tool loop: the thinking blocks as sent (signature included) and
// the ids of its calls, from a whole response and from the stream alike.
TEST(AnthropicResponseTranslator, ThinkingKeptForTheToolLoop) {
    // From a whole answer, thinking and redacted_thinking blocks are kept as sent, while text and
    // tool_use blocks only contribute the call ids.
    const auto whole = AnthropicResponseTranslator::toolLoopThinking(
        parseJSON(
            R"({"content":[{"type":"thinking","thinking":"hmm","signature":"s1"},{"type":"redacted_thinking","data":"xyz"},
                       {"type":"text","text":"ok"},{"type":"tool_use","id":"toolu_9","name":"f","input":{}}]})")
            .as_object());
    EXPECT_EQ(compactJSON(whole.blocks), compactJSON(parseJSON(
                                             R"([{"type":"thinking","thinking":"hmm","signature":"s1"},
                                                 {"type":"redacted_thinking","data":"xyz"}])")));
    EXPECT_EQ(whole.toolCallIDs, std::vector<std::string>{"toolu_9"});

    // keepsToolLoopThinking must be set before the events arrive. The deltas "hm" and "m" build
    // "hmm", and the signature delta supplies "s1", so the streamed result equals the whole-answer
    // one.
    AnthropicResponseTranslator::StreamMachine machine(testEmitter(), false);
    machine.keepsToolLoopThinking = true;
    for (
        const char* data : {
            R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"m"}})",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s1"}})",
            R"({"type":"content_block_stop","index":0})",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"redacted_thinking","data":"xyz"}})",
            R"({"type":"content_block_stop","index":1})",
            R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_9","name":"f","input":{}}})",
            R"({"type":"content_block_stop","index":2})",
        })
        machine.consume(SSEEvent{std::nullopt, data});
    const auto streamed = machine.toolLoopThinking();
    EXPECT_EQ(compactJSON(streamed.blocks), compactJSON(whole.blocks));
    EXPECT_EQ(streamed.toolCallIDs, whole.toolCallIDs);

    // Nothing is collected for a request that offers no tools.
    AnthropicResponseTranslator::StreamMachine plain(testEmitter(), false);
    plain.consume(SSEEvent{
        std::nullopt,
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})"});
    plain.consume(SSEEvent{std::nullopt, R"({"type":"content_block_stop","index":0})"});
    EXPECT_TRUE(plain.toolLoopThinking().blocks.empty());
}
