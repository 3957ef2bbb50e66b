// What counts as an answer of each family, event by event, and what as the upstream's error: the
// forms real providers send stay answers; type-confused members and another API's data do not.
#include "providers/AnswerShape.h"

#include "support/TranslatorTestHelpers.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmo::providers {
namespace {

using Kind = ProviderError::Kind;

// Returns the parsed value as an object, or a static empty object when it is not one, so each
// check below receives an object reference that stays valid.
const boost::json::object& object(const boost::json::value& v) {
    static const boost::json::object kEmpty;
    return v.is_object() ? v.get_object() : kEmpty;
}

// A whole answer of each family: the forms real providers send are answers; one whose answer
// members have other types is none, and the fault says which member is wrong.
TEST(AnswerShape, WholeAnswersNeedTheirMembersTyped) {
    using core::ProviderFamily;
    // Short names for the three families, used in the case table.
    const auto compat = ProviderFamily::openAICompatible;
    const auto anthropic = ProviderFamily::anthropic;
    const auto gemini = ProviderFamily::gemini;
    // An empty object and a "choices" array of non-objects both give this fault, so an array whose
    // elements are not objects counts as no choices array at all.
    const char* noChoices = R"(response has no "choices" array of objects)";
    // One fault message covers every wrong choice member, whatever the member is.
    const char* badChoices = R"(response's "choices" array holds no answer in the expected form)";
    const char* badContent = R"(response's "content" array holds no answer in the expected form)";
    const char* badCandidates = R"(response's "candidates" array holds no answer in the expected form)";
    // One case pairs a family's raw JSON with the exact fault expected, or null when the data is
    // an answer.
    struct Case {
        ProviderFamily family;
        const char* data;
        const char* fault;  // null for an answer
    };
    // The cases show these rules: an empty "choices" array is an answer; a choice needs a
    // "message" object, so one with only a "delta" or a finish reason is not; one bad choice after
    // a good one spoils the whole answer; for Anthropic, "content" must be an array; for Gemini,
    // "promptFeedback" with no "candidates" is still an answer while an empty object is not.
    const Case cases[] = {
        // OpenAI-compatible: text, tool calls with a null content, a refusal, reasoning, content
        // parts, Together's "text", an empty "choices", a null usage.
        {compat,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hi","refusal":null},"logprobs":null,"finish_reason":"stop"}],"usage":{"prompt_tokens":3}})",
         nullptr},
        {compat,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})",
         nullptr},
        {compat,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":null,"refusal":"I can't help with that."},"finish_reason":"stop"}]})",
         nullptr},
        {compat,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":"4","reasoning_content":"2+2"},"finish_reason":"stop"}]})",
         nullptr},
        {compat,
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":[{"type":"thinking","thinking":[{"type":"text","text":"hm"}]},{"type":"text","text":"Hi"}]},"finish_reason":"stop"}]})",
         nullptr},
        {compat,
         R"({"choices":[{"index":0,"message":{"role":"assistant","text":"Hi"},"finish_reason":"eos"}]})",
         nullptr},
        {compat, R"({"choices":[],"usage":null})", nullptr},
        {compat, "{}", noChoices},
        {compat, R"({"choices":[7]})", noChoices},
        {compat, R"({"choices":[{"index":0,"message":7}]})", badChoices},
        {compat, R"({"choices":[{"index":0,"message":{"role":"assistant","content":5}}]})", badChoices},
        {compat, R"({"choices":[{"index":0,"finish_reason":"stop"}]})", badChoices},
        {compat, R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})", badChoices},
        {compat, R"({"choices":[{"message":{"content":"Hi","tool_calls":{"id":"x"}}}]})", badChoices},
        {compat, R"({"choices":[{"message":{"content":"Hi","reasoning_content":1}}]})", badChoices},
        {compat, R"({"choices":[{"message":{"content":"Hi"},"finish_reason":0}]})", badChoices},
        {compat, R"({"choices":[{"message":{"content":"Hi"}},{"message":null}]})", badChoices},
        {compat, R"({"choices":[{"message":{"content":"Hi"}}],"usage":7})",
         R"(response's "usage" is not an object)"},
        // Anthropic: thinking, redacted thinking, text, tool use, a server tool's blocks.
        {anthropic,
         R"({"type":"message","role":"assistant","content":[{"type":"thinking","thinking":"hm","signature":"sig"},{"type":"redacted_thinking","data":"xyz"},{"type":"text","text":"Hi","citations":null},{"type":"tool_use","id":"toolu_1","name":"f","input":{"a":1}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":3,"output_tokens":2}})",
         nullptr},
        {anthropic,
         R"({"content":[{"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"q"}},{"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[]}],"stop_reason":null})",
         nullptr},
        {anthropic, R"({"content":{"type":"text","text":"Hi"}})",
         R"(response has no "content" array of objects)"},
        {anthropic, R"({"content":[{"type":"text","text":5}]})", badContent},
        {anthropic, R"({"content":[{"type":"text","text":"Hi"},{"type":"thinking","thinking":{"t":1}}]})",
         badContent},
        {anthropic, R"({"content":[{"type":"tool_use","id":"toolu_1","name":7,"input":{}}]})", badContent},
        {anthropic, R"({"content":[{"type":"tool_use","id":"toolu_1","name":"f","input":"{}"}]})",
         badContent},
        {anthropic, R"({"content":[{"type":3,"text":"Hi"}]})", badContent},
        {anthropic, R"({"content":[{"type":"text","text":"Hi"}],"stop_reason":1})",
         R"(response's "stop_reason" is not a string)"},
        {anthropic, R"({"content":[{"type":"text","text":"Hi"}],"usage":"3"})",
         R"(response's "usage" is not an object)"},
        // Gemini: thought parts, function calls with a thought signature, a refused prompt.
        {gemini,
         R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hm","thought":true},{"functionCall":{"id":"fc_1","name":"f","args":{"a":1}},"thoughtSignature":"CsQC"},{"text":"Hi"}]},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":3}})",
         nullptr},
        {gemini, R"({"promptFeedback":{"blockReason":"SAFETY"}})", nullptr},
        {gemini, "{}", R"(response has no "candidates" array of objects)"},
        {gemini, R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", badCandidates},
        {gemini, R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":4}}]}}]})", badCandidates},
        {gemini, R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":"{}"}}]}}]})",
         badCandidates},
        {gemini, R"({"candidates":[{"content":{"parts":[{"text":"Hi","thought":"yes"}]}}]})", badCandidates},
        {gemini, R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}],"usageMetadata":[]})",
         R"(response's "usageMetadata" is not an object)"},
    };
    // Each case is traced with its data, so a failure names the JSON that caused it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const auto fault = AnswerShape::wholeAnswerFault(c.family, object(test::parseJSON(c.data)));
        // Checked with ASSERT so that the message comparison below runs only when the presence of
        // a fault matches; an unexpected fault is printed through value_or.
        ASSERT_EQ(fault.has_value(), c.fault != nullptr) << fault.value_or("");
        if (fault) {
            EXPECT_EQ(*fault, c.fault);
        }
    }
}

// A compat stream chunk needs a "choices" array; an empty one is fine with a usage object or a
// null usage.
TEST(AnswerShape, CompatChunksNeedTheirMembersTyped) {
    struct Case {
        const char* data;
        bool chunk;
    };
    // The cases show that a choice needs a "delta" object or a finish reason, so a choice with
    // only an index is not a chunk; delta content may be a string or an array of parts but not a
    // number or an object; null reasoning and tool calls are allowed.
    const Case cases[] = {
        {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})", true},
        {R"({"choices":[{"index":0,"delta":{"content":"Hi","reasoning_content":null,"tool_calls":null}}]})",
         true},
        {R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]}}]})",
         true},
        {R"({"choices":[{"index":0,"delta":{"content":[{"type":"text","text":"Hi"}]}}]})", true},
        {R"({"choices":[{"index":0,"finish_reason":"stop"}]})", true},
        {R"({"choices":[],"usage":{"prompt_tokens":3}})", true},
        {R"({"choices":[],"usage":null})", true},
        // Type-confused: the delta, its text, its role, its tool calls, the finish, the usage.
        {R"({"choices":[{"delta":7}]})", false},
        {R"({"choices":[{"content":5}]})", false},
        {R"({"choices":[{"index":0}]})", false},
        {R"({"choices":[{"delta":{"content":5}}]})", false},
        {R"({"choices":[{"delta":{"content":{"text":"x"}}}]})", false},
        {R"({"choices":[{"delta":{"role":1,"content":"x"}}]})", false},
        {R"({"choices":[{"delta":{"reasoning_content":[1]}}]})", false},
        {R"({"choices":[{"delta":{"tool_calls":[1]}}]})", false},
        {R"({"choices":[{"delta":{},"finish_reason":3}]})", false},
        {R"({"choices":[],"usage":7})", false},
        {R"({"choices":[{"delta":{"content":"ok"}},{"delta":7}]})", false},
        {R"({"choices":{"delta":{"content":"x"}}})", false},
        {"{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The JSON is parsed first and read through object(), so a parse result that is not an
        // object is checked as an empty object.
        EXPECT_EQ(AnswerShape::isCompatChunk(object(test::parseJSON(c.data))), c.chunk);
    }
}

// The event name comes separately from its data, and the data must either name that same event in
// "type" or hold that event's own members.
TEST(AnswerShape, AnthropicEventsNeedTheirOwnData) {
    struct Case {
        const char* type;
        const char* data;
        bool event;
    };
    // The cases show that data without "type" still counts when it has the event's members, as a
    // delta with an index or a message_delta with only usage; "ping" data must name itself; and
    // "message" is not accepted as a stream event name.
    const Case cases[] = {
        {"message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})", true},
        {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})",
         true},
        {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"Hi"}})", true},
        {"message_delta", R"({"usage":{"output_tokens":7}})", true},
        {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":null}})", true},
        {"content_block_stop", R"({"type":"content_block_stop","index":0})", true},
        {"message_stop", R"({"type":"message_stop"})", true},
        {"ping", R"({"type":"ping"})", true},
        // Another API's data under a known name: it names no event and holds none of its members.
        {"message_start", R"({"choices":[{"delta":{"content":"x"}}]})", false},
        {"content_block_delta", R"({"choices":[{"delta":{"content":"x"}}]})", false},
        {"message_stop", R"({"object":"chat.completion.chunk","choices":[]})", false},
        {"ping", "{}", false},
        // A "type" that names another event, or the members of the wrong types.
        {"content_block_delta", R"({"type":"response.output_text.delta","delta":{"text":"x"}})", false},
        {"message_stop", R"({"type":7})", false},
        {"message_start", R"({"type":"message_start","message":"x"})", false},
        {"message_start", R"({"type":"message_start","message":{"usage":3}})", false},
        {"content_block_start",
         R"({"type":"content_block_start","content_block":{"type":"tool_use","name":4}})", false},
        {"content_block_delta", R"({"type":"content_block_delta","delta":7})", false},
        {"content_block_delta", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})",
         false},
        {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":1}})", false},
        {"message_delta", R"({"type":"message_delta","usage":[]})", false},
        {"message", R"({"type":"message","content":[]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        EXPECT_EQ(AnswerShape::isAnthropicEvent(c.type, object(test::parseJSON(c.data))), c.event);
    }
}

// A Gemini chunk counts as an answer if it holds typed candidates, a usage object alone, or prompt
// feedback alone.
TEST(AnswerShape, GeminiChunksNeedTheirMembersTyped) {
    struct Case {
        const char* data;
        bool answer;
    };
    // The cases show that "candidates" must be an array and its parts must be an array of
    // correctly typed members; one bad candidate rejects the chunk even when valid "usageMetadata"
    // sits beside it.
    const Case cases[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":"Hi"},{"functionCall":{"name":"f"}}]}}]})", true},
        {R"({"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1}})", true},
        {R"({"usageMetadata":{"promptTokenCount":1}})", true},
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", true},
        {R"({"candidates":[{"content":7}]})", false},
        {R"({"candidates":[{"content":{"parts":{"text":"x"}}}]})", false},
        {R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", false},
        {R"({"candidates":[{"content":{"parts":[{"functionCall":"f"}]}}]})", false},
        {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":[]}}]}}]})", false},
        {R"({"candidates":[{"content":{"parts":[{"text":"x","thoughtSignature":1}]}}]})", false},
        {R"({"candidates":[{"finishReason":1}]})", false},
        {R"({"candidates":[{"content":7}],"usageMetadata":{"promptTokenCount":1}})", false},
        {R"({"candidates":{"content":{}}})", false},
        {R"({"usageMetadata":3})", false},
    };
    // Each case runs on its own and is traced with its data.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(AnswerShape::isGeminiAnswer(object(test::parseJSON(c.data))), c.answer);
    }
}

// An "error" member other than null or false, in a stream event or a whole answer, of any family
// and beside an answer or not: an error object is classified by its HTTP code, else its type, else
// as a 502; the wire form keeps the upstream's message and type under the case's status and code.
// An error of any other kind (true, a number, a text, an array) is a 502 all the same.
TEST(AnswerShape, StreamErrorsKeepTheUpstreamsWords) {
    // Each case gives the upstream family, the raw event and, when it is an error, the expected
    // kind and the OpenAI-shaped status, message and type.
    struct Case {
        core::ProviderID provider;
        const char* data;
        std::optional<Kind> kind;  // none: not an error
        int wireStatus;
        const char* message;
        const char* type;
    };
    // Worked mappings: a code of 502 or 503 gives serverError, sent as 502; a code of 429 or a
    // "rate_limit_error" type gives 429; "invalid_request_error" gives 400. When the upstream
    // gives no type, "api_error" is used. A text error becomes the message. An empty object or a
    // non-object error gets a message naming the provider and HTTP 502.
    const Case cases[] = {
        {core::ProviderID::openai,
         R"({"error":{"message":"The server had an error","type":"server_error","param":null,"code":null}})",
         Kind::serverError, 502, "The server had an error", "server_error"},
        {core::ProviderID::openai,
         R"({"id":"x","choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}],"error":{"code":502,"message":"Provider disconnected"}})",
         Kind::serverError, 502, "Provider disconnected", "api_error"},
        {core::ProviderID::deepseek, R"({"error":{"message":"Too many","type":"rate_limit_error"}})",
         Kind::rateLimited, 429, "Too many", "rate_limit_error"},
        {core::ProviderID::together,
         R"({"error":{"message":"bad","type":"invalid_request_error","code":"x"}})", Kind::badRequest, 400,
         "bad", "invalid_request_error"},
        {core::ProviderID::together, R"({"error":"upstream went away"})", Kind::serverError, 502,
         "upstream went away", "api_error"},
        {core::ProviderID::gemini,
         R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})",
         Kind::serverError, 502, "The model is overloaded.", "UNAVAILABLE"},
        {core::ProviderID::anthropic,
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", Kind::serverError,
         502, "Overloaded", "overloaded_error"},
        {core::ProviderID::openai, R"({"error":{}})", Kind::serverError, 502,
         "OpenAI upstream error (HTTP 502).", "api_error"},
        {core::ProviderID::gemini,
         R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})",
         Kind::rateLimited, 429, "Quota exceeded.", "RESOURCE_EXHAUSTED"},
        {core::ProviderID::openai, R"({"error":7})", Kind::serverError, 502,
         "OpenAI upstream error (HTTP 502).", "api_error"},
        {core::ProviderID::together,
         R"({"choices":[{"index":0,"delta":{"content":"Hi"}}],"error":[{"message":"x"}]})", Kind::serverError,
         502, "Together AI upstream error (HTTP 502).", "api_error"},
        {core::ProviderID::gemini, R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}],"error":true})",
         Kind::serverError, 502, "Google Gemini upstream error (HTTP 502).", "api_error"},
        {core::ProviderID::openai, R"({"choices":[],"error":""})", Kind::serverError, 502,
         "OpenAI upstream error (HTTP 502).", "api_error"},
        // null and false say there is no error, beside an answer or alone.
        {core::ProviderID::openai, R"({"error":null,"choices":[]})", std::nullopt, 0, "", ""},
        {core::ProviderID::openai, R"({"choices":[],"error":false})", std::nullopt, 0, "", ""},
        {core::ProviderID::anthropic, R"({"type":"message_stop","error":false})", std::nullopt, 0, "", ""},
        {core::ProviderID::gemini, R"({"error":false})", std::nullopt, 0, "", ""},
        {core::ProviderID::gemini, R"({"candidates":[]})", std::nullopt, 0, "", ""},
    };
    // Each case is traced with its data.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const auto error = AnswerShape::streamError(c.provider, object(test::parseJSON(c.data)));
        // Checked with ASSERT so that kind() and the wire form are read only when an error was
        // found as expected.
        ASSERT_EQ(error.has_value(), c.kind.has_value());
        // Cases that are not errors have nothing more to compare.
        if (!error) continue;
        EXPECT_EQ(error->kind(), *c.kind);
        const auto wire = error->openAIWire();
        EXPECT_EQ(wire.status, c.wireStatus);
        EXPECT_EQ(wire.message, c.message);
        EXPECT_EQ(wire.type, c.type);
    }

    // What is kept of the upstream's message and type is bounded, cut at a character boundary: a
    // 3-byte character straddles the limit, megabytes follow.
    constexpr std::size_t kMax = ProviderError::kMaxUpstreamTextBytes;
    // A 3-byte character followed by 2 << 20 = 2097152 bytes of filler, so the input is far longer
    // than the limit.
    const std::string tail = "\xe2\x82\xac" + std::string(2 << 20, 'w');
    // The message's character would take bytes kMax-1 through kMax+1, and the type's bytes kMax-2
    // through kMax; both run past the limit, so each must be cut just before its character.
    const boost::json::object data{
        {"error",
         {{"message", std::string(kMax - 1, 'm') + tail}, {"type", std::string(kMax - 2, 't') + tail}}}};
    const auto cut = AnswerShape::streamError(core::ProviderID::openai, data);
    ASSERT_TRUE(cut);
    // The message keeps only its kMax-1 filler bytes, and the type below keeps its kMax-2 bytes:
    // no part of the split character and none of the megabytes after it are kept.
    EXPECT_EQ(cut->openAIWire().message, std::string(kMax - 1, 'm'));
    EXPECT_EQ(cut->openAIWire().type, std::string(kMax - 2, 't'));
}

}  // namespace
}  // namespace velmo::providers
