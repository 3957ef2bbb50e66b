/*
 * Checks the translation between OpenAI-style chat requests and the Gemini API in both directions.
 * GeminiTranslator::buildRequest turns a parsed request into a Gemini body, and these tests cover
 * its contents, systemInstruction, generationConfig, tools, toolConfig and thought signatures;
 * hasRemoteImageURL reports image URLs that are not data URLs. GeminiResponseTranslator turns a
 * whole Gemini response into a chat completion through finishReason, normalizedUsage and
 * blockReason. Its StreamMachine takes SSE events one by one through consume and ends with
 * finalPayloads, keeping the role, finish and token counts between calls. Several tests also ask
 * the support helper geminiRefusal to find nothing in a built body to refuse.
 */
#include "core/AIModel.h"
#include "core/json/Json.h"
#include "providers/gemini/GeminiResponseTranslator.h"
#include "providers/gemini/GeminiTranslator.h"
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
using velmo::providers::ChatCompletionRequest;
using velmo::providers::ChunkEmitter;
using velmo::providers::GeminiResponseTranslator;
using velmo::providers::GeminiTranslator;
using velmo::providers::SSEEvent;
using velmo::test::chatRequest;
using velmo::test::compactJSON;
using velmo::test::parseJSON;
using velmo::test::requestWithMembers;

namespace {

// Builds a Gemini model whose reasoning capability is chosen per test. Tests that depend on the
// model family overwrite the id afterwards.
AIModel model(bool reasoning = false) {
    AIModel m;
    m.id = "gemini-2.5-flash";
    m.provider = velmo::core::ProviderID::gemini;
    m.capabilities.reasoning = reasoning;
    return m;
}

// Every emitter made with these fixed id, time and model name produces the same payload strings.
// Expected chunks are therefore built with a fresh emitter and compared as strings.
ChunkEmitter testEmitter() {
    return ChunkEmitter("chatcmpl-0123456789ab", 1700000000, "gemini/gemini-2.5-flash");
}

// Reads choices[0].finish_reason from one streamed payload. The value is null on chunks that carry
// no finish, which the caller filters out. at() throws if the payload lacks that path.
bj::value finishOf(const std::string& payload) {
    return parseJSON(payload).at("choices").at(0).at("finish_reason");
}

}  // namespace

// One whole request shows several rules at once. OpenAI-only members such as stream, n, user,
// logit_bias and parallel_tool_calls go nowhere. System and developer texts join with a blank
// line, skipping the empty one. max_tokens becomes maxOutputTokens. Only the top-level "$schema"
// is stripped from tool parameters, while the nested one stays. The tool result takes its name
// from the call with the same id ("X" gives "get_weather"), and its JSON content becomes the
// response object.
TEST(GeminiTranslator, WholeBodyOfAToolConversation) {
    const auto body = GeminiTranslator::buildRequest(
        chatRequest(R"({"model":"gemini/gemini-2.5-flash","stream":true,"n":1,"user":"u","logit_bias":{},
            "parallel_tool_calls":false,"temperature":0.2,"max_tokens":300,
            "tools":[{"type":"function","function":{"name":"get_weather","description":"Weather",
                      "parameters":{"$schema":"http://json-schema.org/draft-07/schema#","type":"object",
                                    "properties":{"city":{"type":"string","$schema":"kept"}}}}}],
            "tool_choice":"auto",
            "messages":[{"role":"system","content":"A"},{"role":"system","content":""},{"role":"developer","content":"B"},
                        {"role":"user","content":"Weather in Paris?"},
                        {"role":"assistant","content":null,"tool_calls":[{"id":"X","type":"function",
                            "function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},
                        {"role":"tool","tool_call_id":"X","content":"{\"temp\":21}"}]})"),
        model());
    // compactJSON prints the whole body when the comparison fails.
    EXPECT_EQ(bj::value(body), parseJSON(R"({
        "contents":[{"role":"user","parts":[{"text":"Weather in Paris?"}]},
                    {"role":"model","parts":[{"functionCall":{"name":"get_weather","args":{"city":"Paris"},"id":"X"}}]},
                    {"role":"user","parts":[{"functionResponse":{"name":"get_weather","response":{"temp":21},"id":"X"}}]}],
        "systemInstruction":{"parts":[{"text":"A\n\nB"}]},
        "generationConfig":{"temperature":0.2,"maxOutputTokens":300},
        "tools":[{"functionDeclarations":[{"name":"get_weather","description":"Weather",
                  "parameters":{"type":"object","properties":{"city":{"type":"string","$schema":"kept"}}}}]}],
        "toolConfig":{"functionCallingConfig":{"mode":"AUTO"}}})"))
        << compactJSON(body);
}

// The cases show how messages become contents. A tool result whose id matches no call is named by
// the id itself ("c9"); one without an id gets an empty name and no id. Plain-text results are
// wrapped as {"result": text}. Consecutive user and tool messages, or consecutive assistant
// messages, merge into one content. Calls without a name are dropped, and arguments that are not a
// JSON object become {}. Only data URLs with a comma become inlineData; "data:,QUJD" falls back to
// image/png, while "data:;base64,AAAA" yields "base64". Empty messages and unknown roles add
// nothing.
TEST(GeminiTranslator, Contents) {
    struct Case {
        const char* name;
        const char* messages;
        const char* expected;
    };
    const Case cases[] = {
        {"plain-text tool result is wrapped; a result without call id has no name",
         R"([{"role":"tool","tool_call_id":"c9","content":"sunny"},{"role":"tool","content":"[1,2]"}])",
         R"([{"role":"user","parts":[{"functionResponse":{"name":"c9","response":{"result":"sunny"},"id":"c9"}},
                                     {"functionResponse":{"name":"","response":{"result":"[1,2]"}}}]}])"},
        {"a user message and two tool results form one content",
         R"([{"role":"user","content":"Q"},{"role":"tool","tool_call_id":"a","content":"1"},
             {"role":"tool","tool_call_id":"b","content":"2"}])",
         R"([{"role":"user","parts":[{"text":"Q"},
              {"functionResponse":{"name":"a","response":{"result":"1"},"id":"a"}},
              {"functionResponse":{"name":"b","response":{"result":"2"},"id":"b"}}]}])"},
        {"unusable tool calls and arguments",
         R"([{"role":"assistant","content":"Looking.","tool_calls":[{"function":{"name":"f","arguments":"nope"}},
             {"id":"z","function":{"arguments":"{}"}},{"id":"y","function":{"name":"g","arguments":"[]"}},
             {"id":"w","function":{"name":"h"}}]}])",
         R"([{"role":"model","parts":[{"text":"Looking."},{"functionCall":{"name":"f","args":{}}},
              {"functionCall":{"name":"g","args":{},"id":"y"}},{"functionCall":{"name":"h","args":{},"id":"w"}}]}])"},
        {"images: inline data only",
         R"([{"role":"user","content":[{"type":"text","text":"What is this?"},{"type":"text","text":""},
             {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}},
             {"type":"image_url","image_url":{"url":"data:;base64,AAAA"}},
             {"type":"image_url","image_url":{"url":"data:image/png"}},
             {"type":"image_url","image_url":{"url":"https://example.com/cat.png"}}]}])",
         R"([{"role":"user","parts":[{"text":"What is this?"},
              {"inlineData":{"mimeType":"image/jpeg","data":"/9j/4AAQ"}},
              {"inlineData":{"mimeType":"base64","data":"AAAA"}}]}])"},
        {"empty data header gives image/png",
         R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:,QUJD"}}]}])",
         R"([{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"QUJD"}}]}])"},
        {"messages without parts and unknown roles leave no trace",
         R"([{"role":"user","content":""},{"role":"assistant","content":[]},{"role":"function","content":"x"},
             {"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"assistant","content":"c"}])",
         R"([{"role":"user","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":"b"},{"text":"c"}]}])"},
        {"only system messages give empty contents", R"([{"role":"system","content":"S"}])", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = GeminiTranslator::buildRequest(
            chatRequest(std::string(R"({"model":"m","messages":)") + c.messages + "}"), model());
        // Only "contents" is compared, so other members of the body cannot affect these cases.
        EXPECT_EQ(body.at("contents"), parseJSON(c.expected)) << compactJSON(body.at("contents"));
    }
    // A request with only an empty system message and a user question must leave every optional
    // block out, rather than sending it empty.
    const auto silent = GeminiTranslator::buildRequest(
        chatRequest(
            R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"Q"}]})"),
        model());
    EXPECT_FALSE(silent.contains("systemInstruction"));
    EXPECT_FALSE(silent.contains("generationConfig"));
    EXPECT_FALSE(silent.contains("tools"));
    EXPECT_FALSE(silent.contains("toolConfig"));
}

// Sampling members are renamed to camelCase, and max_completion_tokens wins over max_tokens (100,
// not 900). A member of the wrong type is dropped, and if nothing is left, generationConfig is
// absent. A stop array with any non-string is dropped whole. JSON response formats set the MIME
// type and, when json_schema.schema exists, responseJsonSchema. A reasoning effort becomes a
// thinking budget (low 1024, medium 8192, xhigh 24576), but only for a model with the reasoning
// capability.
TEST(GeminiTranslator, GenerationConfig) {
    struct Case {
        const char* name;
        const char* members;
        bool reasoning;
        const char* expected;  // nullptr: no "generationConfig"
    };
    const Case cases[] = {
        {"sampling members",
         R"("temperature":1.5,"top_p":0.9,"top_k":32,"max_completion_tokens":100,"max_tokens":900,"seed":42,
            "presence_penalty":0.5,"frequency_penalty":-0.5)",
         false,
         R"({"temperature":1.5,"topP":0.9,"topK":32,"maxOutputTokens":100,"seed":42,"presencePenalty":0.5,
             "frequencyPenalty":-0.5})"},
        {"ill-typed members dropped", R"("temperature":"hot","top_k":1.5,"seed":"s")", false, nullptr},
        {"stop string", R"("stop":"END")", false, R"({"stopSequences":["END"]})"},
        {"stop array of strings", R"("stop":["a","b"])", false, R"({"stopSequences":["a","b"]})"},
        {"stop array mixing kinds", R"("stop":["a",1])", false, nullptr},
        {"json object", R"("response_format":{"type":"json_object"})", false,
         R"({"responseMimeType":"application/json"})"},
        {"json schema",
         R"("response_format":{"type":"json_schema","json_schema":{"name":"n","schema":{"type":"object"}}})",
         false, R"({"responseMimeType":"application/json","responseJsonSchema":{"type":"object"}})"},
        {"json schema without schema",
         R"("response_format":{"type":"json_schema","json_schema":{"name":"n"}})", false,
         R"({"responseMimeType":"application/json"})"},
        {"text format", R"("response_format":{"type":"text"})", false, nullptr},
        {"low effort", R"("reasoning_effort":"low")", true,
         R"({"thinkingConfig":{"thinkingBudget":1024,"includeThoughts":true}})"},
        {"medium effort", R"("reasoning_effort":"medium")", true,
         R"({"thinkingConfig":{"thinkingBudget":8192,"includeThoughts":true}})"},
        {"xhigh effort", R"("reasoning_effort":"xhigh")", true,
         R"({"thinkingConfig":{"thinkingBudget":24576,"includeThoughts":true}})"},
        {"model without reasoning", R"("reasoning_effort":"low")", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body =
            GeminiTranslator::buildRequest(chatRequest(requestWithMembers(c.members)), model(c.reasoning));
        // A missing generationConfig is compared as null. The failure then shows a diff instead of
        // at() throwing.
        if (c.expected)
            EXPECT_EQ(body.contains("generationConfig") ? body.at("generationConfig") : bj::value(),
                      parseJSON(c.expected))
                << compactJSON(body);
        else
            EXPECT_FALSE(body.contains("generationConfig")) << compactJSON(body);
    }
}

// An effort of "none" asks for the least thinking the model takes, in a form the API accepts for
// that model (leaving the configuration out would let the model think at its default).
TEST(GeminiTranslator, NoneEffortSendsTheLeastThinkingTheModelTakes) {
    // With effort "none", the 2.5 flash family gets a budget of 0 without thoughts, the 2.5 pro
    // family gets 8192 with thoughts, Gemini 3 flash models get level "minimal", and 3.1 pro
    // preview gets level "low".
    struct Case {
        const char* modelID;
        const char* expected;
    };
    const Case cases[] = {
        {"gemini-2.5-flash", R"({"thinkingBudget":0})"},
        {"gemini-2.5-flash-lite", R"({"thinkingBudget":0})"},
        {"gemini-flash-latest", R"({"thinkingBudget":0})"},
        {"gemini-2.5-pro", R"({"thinkingBudget":8192,"includeThoughts":true})"},
        {"gemini-pro-latest", R"({"thinkingBudget":8192,"includeThoughts":true})"},
        {"gemini-3.6-flash", R"({"thinkingLevel":"minimal","includeThoughts":true})"},
        {"gemini-3.5-flash-lite", R"({"thinkingLevel":"minimal","includeThoughts":true})"},
        {"gemini-3-flash-preview", R"({"thinkingLevel":"minimal","includeThoughts":true})"},
        {"gemini-3.1-pro-preview", R"({"thinkingLevel":"low","includeThoughts":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modelID);
        AIModel m = model(true);
        m.id = c.modelID;
        const auto body = GeminiTranslator::buildRequest(
            chatRequest(requestWithMembers(R"("reasoning_effort":"none")")), m);
        ASSERT_TRUE(body.contains("generationConfig")) << compactJSON(body);
        EXPECT_EQ(body.at("generationConfig").at("thinkingConfig"), parseJSON(c.expected));
        // Each of these forms must also pass the refusal check for its own model id.
        EXPECT_EQ(velmo::test::geminiRefusal(c.modelID, body), std::nullopt);
    }
}

// Each case compares "tools" and "toolConfig" separately, reading an absent member as null.
// "required" maps to ANY, "none" to NONE, and a named function to ANY restricted to that name. An
// unknown string choice keeps the tools but sends no config. Tools without a function name are
// dropped, and if none remain, both members vanish. A tool without "type" is still declared, and
// non-object parameters are left out.
TEST(GeminiTranslator, ToolsAndToolConfig) {
    struct Case {
        const char* name;
        const char* members;
        const char* expectedTools;   // nullptr: absent
        const char* expectedConfig;  // nullptr: absent
    };
    // The API refuses a calling configuration without declared functions: a "tool_choice" goes up
    // only beside them.
    constexpr const char* kDeclared = R"([{"functionDeclarations":[{"name":"F"}]}])";
    const Case cases[] = {
        {"required", R"("tool_choice":"required","tools":[{"type":"function","function":{"name":"F"}}])",
         kDeclared, R"({"functionCallingConfig":{"mode":"ANY"}})"},
        {"none", R"("tool_choice":"none","tools":[{"type":"function","function":{"name":"F"}}])", kDeclared,
         R"({"functionCallingConfig":{"mode":"NONE"}})"},
        {"named function",
         R"("tool_choice":{"type":"function","function":{"name":"F"}},"tools":[{"type":"function","function":{"name":"F"}}])",
         kDeclared, R"({"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["F"]}})"},
        {"other string", R"("tool_choice":"sometimes","tools":[{"type":"function","function":{"name":"F"}}])",
         kDeclared, nullptr},
        {"other object", R"("tool_choice":{"type":"function"})", nullptr, nullptr},
        {"auto without tools", R"("tool_choice":"auto")", nullptr, nullptr},
        {"none without tools", R"("tool_choice":"none")", nullptr, nullptr},
        {"named function without tools", R"("tool_choice":{"type":"function","function":{"name":"F"}})",
         nullptr, nullptr},
        {"required beside an empty tools array", R"("tool_choice":"required","tools":[])", nullptr, nullptr},
        {"only nameless tools",
         R"("tool_choice":"auto","tools":[{"type":"function","function":{"description":"x"}},{"type":"web"}])",
         nullptr, nullptr},
        {"parameters of another kind are left out",
         R"("tools":[{"function":{"name":"a","parameters":[]}},{"type":"function","function":{"name":"b","description":"B"}}])",
         R"([{"functionDeclarations":[{"name":"a"},{"name":"b","description":"B"}]}])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = GeminiTranslator::buildRequest(chatRequest(requestWithMembers(c.members)), model());
        EXPECT_EQ(body.contains("tools") ? body.at("tools") : bj::value(),
                  c.expectedTools ? parseJSON(c.expectedTools) : bj::value());
        EXPECT_EQ(body.contains("toolConfig") ? body.at("toolConfig") : bj::value(),
                  c.expectedConfig ? parseJSON(c.expectedConfig) : bj::value());
        // Every built body must pass the refusal check for gemini-2.5-flash, including the ones
        // with no tools at all.
        EXPECT_EQ(velmo::test::geminiRefusal("gemini-2.5-flash", body), std::nullopt);
    }
}

// The result is true when any message has an image_url part whose url is a string and not a data
// URL, as https and ftp show. A non-string url, an image_url that is not an object, text parts and
// string content never count.
TEST(GeminiTranslator, RemoteImageURLs) {
    const std::pair<const char*, bool> cases[] = {
        {R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}}]}])",
         false},
        {R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}}]},
             {"role":"user","content":[{"type":"image_url","image_url":{"url":"https://example.com/a.png"}}]}])",
         true},
        {R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"ftp://x"}}]}])", true},
        {R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":42}},
                                       {"type":"image_url","image_url":"https://example.com/a.png"},
                                       {"type":"text","text":"https://example.com/a.png"}]}])",
         false},
        {R"([{"role":"user","content":"https://example.com/a.png"}])", false},
    };
    for (const auto& [messages, expected] : cases)
        EXPECT_EQ(GeminiTranslator::hasRemoteImageURL(
                      chatRequest(std::string(R"({"model":"m","messages":)") + messages + "}")),
                  expected)
            << messages;
}

// Each whole response is checked for its message, finish reason and usage. A function call alone
// gives null content, tool_calls with arguments re-serialised as a string, and "tool_calls".
// Totals are recomputed as prompt plus completion (10 + 5 = 15), ignoring totalTokenCount 99.
// Thought parts go to reasoning_content and count as completion tokens (0 + 7 = 7, total 10). Only
// the first candidate is read, its text parts joined. A response without candidates still yields
// an empty assistant message with "stop" and zero usage.
TEST(GeminiResponseTranslator, WholeResponses) {
    struct Case {
        const char* name;
        const char* response;
        const char* expectedMessage;
        const char* expectedFinish;
        const char* expectedUsage;
    };
    const Case cases[] = {
        {"function call only",
         R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"id":"fc1","name":"get_weather",
             "args":{"city":"Paris"}}}]},"finishReason":"STOP"}],
             "usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"totalTokenCount":99}})",
         R"({"role":"assistant","content":null,"tool_calls":[{"id":"fc1","type":"function",
             "function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]})",
         "tool_calls", R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":15})"},
        {"thought only",
         R"({"candidates":[{"content":{"parts":[{"text":"Thinking about it","thought":true}]},"finishReason":"MAX_TOKENS"}],
             "usageMetadata":{"promptTokenCount":3,"thoughtsTokenCount":7}})",
         R"({"role":"assistant","content":"","reasoning_content":"Thinking about it"})", "length",
         R"({"prompt_tokens":3,"completion_tokens":7,"total_tokens":10,"completion_tokens_details":{"reasoning_tokens":7}})"},
        {"text parts joined, only the first candidate read",
         R"({"candidates":[{"content":{"parts":[{"text":"Hello"},{"text":", world"}]},"finishReason":"SAFETY"},
                           {"content":{"parts":[{"text":"other"}]}}]})",
         R"({"role":"assistant","content":"Hello, world"})", "content_filter",
         R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0})"},
        {"no candidates", R"({"promptFeedback":{"blockReason":"SAFETY"}})",
         R"({"role":"assistant","content":""})", "stop",
         R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out =
            GeminiResponseTranslator::translateResponse(parseJSON(c.response).as_object(), testEmitter());
        // at(0) throws if no choice was produced, so even the candidate-less response must yield
        // one.
        const auto& choice = out.at("choices").as_array().at(0).as_object();
        EXPECT_EQ(out.at("object"), bj::value("chat.completion"));
        EXPECT_EQ(choice.at("message"), parseJSON(c.expectedMessage)) << compactJSON(choice.at("message"));
        EXPECT_EQ(choice.at("finish_reason"), bj::value(c.expectedFinish));
        EXPECT_EQ(out.at("usage"), parseJSON(c.expectedUsage));
    }
}

// STOP becomes "tool_calls" when a function call was seen. MAX_TOKENS becomes "length", the safety
// and recitation reasons become "content_filter", and a missing, lowercase or unknown reason
// becomes "stop".
TEST(GeminiResponseTranslator, FinishReasons) {
    struct Case {
        std::optional<std::string_view> reason;
        bool hasFunctionCall;
        std::string_view expected;
    };
    const Case cases[] = {
        {"STOP", true, "tool_calls"},
        {std::nullopt, false, "stop"},
        {"STOP", false, "stop"},
        {"MAX_TOKENS", false, "length"},
        {"SAFETY", false, "content_filter"},
        {"PROHIBITED_CONTENT", false, "content_filter"},
        {"BLOCKLIST", false, "content_filter"},
        {"SPII", false, "content_filter"},
        {"IMAGE_SAFETY", false, "content_filter"},
        {"RECITATION", false, "content_filter"},
        {"stop", false, "stop"},
        {"MALFORMED_FUNCTION_CALL", false, "stop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeminiResponseTranslator::finishReason(c.reason, c.hasFunctionCall), c.expected)
            << c.reason.value_or("(none)");
}

TEST(GeminiResponseTranslator, NormalizedUsage) {
    // completion_tokens sums candidates and thoughts (5 + 7 = 12), and total_tokens is prompt plus
    // completion (10 + 12 = 22), not the upstream's 1000. Cached and thought counts fill the two
    // detail objects.
    EXPECT_EQ(bj::value(GeminiResponseTranslator::normalizedUsage(
                  parseJSON(R"({"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":7,
                                "cachedContentTokenCount":4,"totalTokenCount":1000})")
                      .as_object())),
              parseJSON(R"({"prompt_tokens":10,"completion_tokens":12,"total_tokens":22,
                            "prompt_tokens_details":{"cached_tokens":4},"completion_tokens_details":{"reasoning_tokens":7}})"));
    // A count that is not a number reads as 0, and a zero cached count adds no
    // prompt_tokens_details.
    EXPECT_EQ(
        bj::value(GeminiResponseTranslator::normalizedUsage(
            parseJSON(R"({"promptTokenCount":10,"candidatesTokenCount":"5","cachedContentTokenCount":0})")
                .as_object())),
        parseJSON(R"({"prompt_tokens":10,"completion_tokens":0,"total_tokens":10})"));
}

// Token counts come from the upstream: absurd ones are held at the int64 limit, never wrapped.
TEST(GeminiResponseTranslator, AbsurdUsageCountsSaturate) {
    // Adding two maximal counts must stay at kMax, both in normalizedUsage and in the stream
    // machine's running completionTokens.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::string huge = std::to_string(kMax);
    const std::string usage = R"({"promptTokenCount":)" + huge + R"(,"candidatesTokenCount":)" + huge +
                              R"(,"thoughtsTokenCount":)" + huge + "}";
    const auto normalized = GeminiResponseTranslator::normalizedUsage(parseJSON(usage).as_object());
    EXPECT_EQ(normalized.at("completion_tokens"), kMax);
    EXPECT_EQ(normalized.at("total_tokens"), kMax);

    // The second argument is true here, as in the usage bookkeeping test whose closing payloads
    // include usage.
    GeminiResponseTranslator::StreamMachine m(testEmitter(), true);
    m.consume(SSEEvent{std::nullopt, R"({"usageMetadata":)" + usage + "}"});
    EXPECT_EQ(m.completionTokens, kMax);
}

// A block reason is returned only when candidates are absent or empty, and only when
// promptFeedback is an object with a string blockReason. A non-empty candidates array hides it.
TEST(GeminiResponseTranslator, BlockReason) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", "SAFETY"},
        {R"({"candidates":[],"promptFeedback":{"blockReason":"OTHER"}})", "OTHER"},
        {R"({"candidates":[{"content":{}}],"promptFeedback":{"blockReason":"SAFETY"}})", std::nullopt},
        {R"({"promptFeedback":{"blockReason":1}})", std::nullopt},
        {R"({"promptFeedback":"SAFETY"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [response, expected] : cases)
        EXPECT_EQ(GeminiResponseTranslator::blockReason(parseJSON(response).as_object()), expected)
            << response;
}

// Text that is not JSON, or JSON that is not an object, yields nothing and leaves roleSent false.
// The first object event emits the role chunk ahead of its content. After that, an event with
// nothing in it yields no payload.
TEST(GeminiResponseTranslator, StreamRoleChunkWaitsForTheFirstParsedEvent) {
    GeminiResponseTranslator::StreamMachine m(testEmitter(), false);
    EXPECT_TRUE(m.consume(SSEEvent{std::nullopt, "not json"}).empty());
    EXPECT_TRUE(m.consume(SSEEvent{std::nullopt, "[1,2]"}).empty());
    EXPECT_FALSE(m.roleSent);
    const auto out =
        m.consume(SSEEvent{std::nullopt, R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], testEmitter().roleChunk());
    EXPECT_EQ(out[1], testEmitter().contentChunk("Hi"));
    EXPECT_EQ(m.consume(SSEEvent{std::nullopt, "{}"}).size(), 0u);
}

// out[0] is the role chunk. A thought part becomes a reasoning chunk, and an empty text part
// yields no chunk. textPreview gathers only answer text.
TEST(GeminiResponseTranslator, StreamThoughtsAndEmptyTextStayOutOfThePreview) {
    GeminiResponseTranslator::StreamMachine m(testEmitter(), false);
    const auto out = m.consume(SSEEvent{std::nullopt, R"({"candidates":[{"content":{"parts":[
        {"text":"pondering","thought":true},{"text":""},{"text":"answer"}]}}]})"});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], testEmitter().reasoningChunk("pondering"));
    EXPECT_EQ(out[2], testEmitter().contentChunk("answer"));
    EXPECT_EQ(m.textPreview, "answer");
}

// Payloads from consume and from finalPayloads are pooled, and exactly the listed finish reasons
// must appear among them, so a finish is sent once. The first finish wins, and an earlier function
// call turns a later STOP into "tool_calls". Without any finish, the closing payloads supply
// "stop", or "tool_calls" after a function call. A blocked prompt mid-stream gives
// "content_filter".
TEST(GeminiResponseTranslator, StreamFinishReasons) {
    struct Case {
        const char* name;
        std::vector<const char*> events;
        std::vector<const char*> finishes;  // every finish reason sent, consume and finalPayloads together
    };
    const Case cases[] = {
        {"max tokens", {R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"}, {"length"}},
        {"only the first finish counts",
         {R"({"candidates":[{"finishReason":"SPII"}]})", R"({"candidates":[{"finishReason":"STOP"}]})"},
         {"content_filter"}},
        {"an earlier function call makes STOP a tool call",
         {R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"a","name":"f"}}]}}]})",
          R"({"candidates":[{"finishReason":"STOP"}]})"},
         {"tool_calls"}},
        {"no finish reason at all", {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})"}, {"stop"}},
        {"function call and no finish reason",
         {R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"a","name":"f"}}]}}]})"},
         {"tool_calls"}},
        {"prompt blocked mid-stream",
         {R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})"},
         {"content_filter"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeminiResponseTranslator::StreamMachine m(testEmitter(), false);
        std::vector<std::string> payloads;
        for (const char* e : c.events) {
            auto out = m.consume(SSEEvent{std::nullopt, e});
            payloads.insert(payloads.end(), out.begin(), out.end());
        }
        auto closing = m.finalPayloads();
        payloads.insert(payloads.end(), closing.begin(), closing.end());
        std::vector<bj::value> finishes;
        for (const auto& p : payloads)
            if (auto f = finishOf(p); !f.is_null()) finishes.push_back(f);
        std::vector<bj::value> expected(c.finishes.begin(), c.finishes.end());
        EXPECT_EQ(finishes, expected);
    }
}

// Content after the finish still streams. The finish was already sent and usage is not wanted, so
// the closing payloads are empty.
TEST(GeminiResponseTranslator, StreamEventsAfterTheFinishStillFlow) {
    GeminiResponseTranslator::StreamMachine m(testEmitter(), false);
    m.consume(SSEEvent{std::nullopt, R"({"candidates":[{"finishReason":"STOP"}]})"});
    const auto late =
        m.consume(SSEEvent{std::nullopt, R"({"candidates":[{"content":{"parts":[{"text":"late"}]}}]})"});
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0], testEmitter().contentChunk("late"));
    EXPECT_TRUE(m.finalPayloads().empty());
}

// promptTokens keeps 12 when a later usage object lacks a prompt count. completionTokens is
// replaced by the newest candidates plus thoughts (5 + 2 = 7), not added to the earlier 3.
// lastUsage keeps the newest raw object.
TEST(GeminiResponseTranslator, StreamUsageBookkeeping) {
    GeminiResponseTranslator::StreamMachine m(testEmitter(), true);
    m.consume(
        SSEEvent{std::nullopt, R"({"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":3}})"});
    m.consume(
        SSEEvent{std::nullopt, R"({"usageMetadata":{"candidatesTokenCount":5,"thoughtsTokenCount":2}})"});
    // The prompt count survives a later object without one; the completion count is replaced.
    EXPECT_EQ(m.promptTokens, 12);
    EXPECT_EQ(m.completionTokens, 7);
    ASSERT_TRUE(m.lastUsage);
    EXPECT_EQ(bj::value(*m.lastUsage), parseJSON(R"({"candidatesTokenCount":5,"thoughtsTokenCount":2})"));
    const auto closing = m.finalPayloads();
    // The usage chunk comes second and is built from lastUsage, so its prompt_tokens is 0 there
    // while completion_tokens and total_tokens are 7.
    ASSERT_EQ(closing.size(), 2u);
    EXPECT_EQ(parseJSON(closing[1]).at("usage"),
              parseJSON(R"({"prompt_tokens":0,"completion_tokens":7,"total_tokens":7,
                            "completion_tokens_details":{"reasoning_tokens":2}})"));
}

// A call's thought signature travels back on its function call part; on Gemini 3 the first call of
// a step that lacks one gets the documented placeholder (later parallel calls carry none), so the
// request validates. Other models get no placeholder.
TEST(GeminiTranslator, ThoughtSignaturesOnFunctionCalls) {
    // Two assistant steps, each with two parallel calls, are followed by their tool results. Only
    // call "a" carries a signature, through extra_content.google.thought_signature.
    const std::string request =
        R"({"model":"m","messages":[{"role":"user","content":"Weather and time?"},
            {"role":"assistant","content":null,"tool_calls":[
               {"id":"a","type":"function","function":{"name":"w","arguments":"{}"},"extra_content":{"google":{"thought_signature":"SIG1"}}},
               {"id":"b","type":"function","function":{"name":"t","arguments":"{}"}}]},
            {"role":"tool","tool_call_id":"a","content":"rain"},{"role":"tool","tool_call_id":"b","content":"noon"},
            {"role":"assistant","content":null,"tool_calls":[
               {"id":"c","type":"function","function":{"name":"w","arguments":"{}"}},
               {"id":"d","type":"function","function":{"name":"t","arguments":"{}"}}]},
            {"role":"tool","tool_call_id":"c","content":"sun"},{"role":"tool","tool_call_id":"d","content":"one"}]})";
    struct Case {
        const char* modelID;
        const char* secondStepSignature;  // nullptr: none
    };
    for (const Case c : {Case{"gemini-3.6-flash", "skip_thought_signature_validator"},
                         Case{"gemini-3.1-pro-preview", "skip_thought_signature_validator"},
                         Case{"gemini-2.5-flash", nullptr}}) {
        SCOPED_TRACE(c.modelID);
        AIModel m = model(true);
        m.id = c.modelID;
        const auto body = GeminiTranslator::buildRequest(chatRequest(request), m);
        const auto& contents = body.at("contents").as_array();
        // The five contents are: the user question, the first model step, its merged tool results,
        // the second model step, and its merged tool results. So indexes 1 and 3 are the model
        // steps.
        ASSERT_EQ(contents.size(), 5u) << compactJSON(body);
        const auto& first = contents[1].at("parts").as_array();
        // The signature sent with call "a" comes back unchanged on its part, and the second
        // parallel call gets none.
        EXPECT_EQ(first[0].at("thoughtSignature"), "SIG1");
        EXPECT_FALSE(first[1].as_object().contains("thoughtSignature"));
        const auto& second = contents[3].at("parts").as_array();
        if (c.secondStepSignature)
            EXPECT_EQ(second[0].at("thoughtSignature"), c.secondStepSignature);
        else
            EXPECT_FALSE(second[0].as_object().contains("thoughtSignature"));
        EXPECT_FALSE(second[1].as_object().contains("thoughtSignature"));
        EXPECT_EQ(velmo::test::geminiRefusal(c.modelID, body), std::nullopt);
    }
}
