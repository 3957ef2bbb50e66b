/*
 * Checks the static CompatAdjuster helpers that reshape replies from OpenAI-compatible providers
 * into the plain OpenAI shape. normalizeFinishReason maps provider finish reasons. normalizeChunk
 * rewrites or drops one streamed chunk. normalizeResponse rewrites a whole completion's model
 * name, messages, finish reasons and usage. Each table-driven test runs inputs through one of
 * these calls and compares the result with parsed expected JSON, so only the values matter and
 * spacing in the literals does not.
 */
#include "providers/compat/CompatAdjuster.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bj = boost::json;
using velmo::providers::CompatAdjuster;
using velmo::providers::ProviderID;

namespace {

// Parses a JSON literal and takes its object. Boost.JSON throws on malformed text or a non-object,
// so a bad test literal fails loudly.
bj::object obj(const char* text) {
    return bj::parse(text).as_object();
}

}  // namespace

// Standard OpenAI reasons pass through unchanged, and provider aliases map onto them. Anything
// unrecognised becomes "stop", including the empty string. The match is case-sensitive:
// "max_tokens" gives "length" but "MAX_TOKENS" gives "stop".
TEST(OpenAINormalizer, FinishReasons) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"stop", "stop"},
        {"length", "length"},
        {"tool_calls", "tool_calls"},
        {"content_filter", "content_filter"},
        {"function_call", "function_call"},
        {"eos", "stop"},
        {"max_tokens", "length"},
        {"model_length", "length"},
        {"MAX_TOKENS", "stop"},
        {"safety", "content_filter"},
        {"recitation", "content_filter"},
        {"", "stop"},
        {"end_turn", "stop"},
    };
    // Streaming the input into the failure message names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(CompatAdjuster::normalizeFinishReason(c.in), c.out) << c.in;
}

// Each case feeds one streamed chunk with a provider and the client's usage wish, and expects
// either the rewritten chunk or a dropped one. "model" is always overwritten with the name passed
// in, and "object" is added as "chat.completion.chunk" when absent. A string "object" of another
// kind drops the chunk, while a non-string one is kept. A chunk with empty choices and a "usage"
// member, even null, is dropped unless usage was wanted. Usage, deltas and finish reasons inside a
// kept chunk are normalised as in the response tests.
TEST(OpenAINormalizer, Chunks) {
    struct Case {
        const char* name;
        ProviderID provider;
        // When true, a usage-only chunk is kept and its usage normalised. When false, it is
        // dropped.
        bool clientWantsUsage;
        const char* in;
        const char* out;  // nullptr: dropped
    } cases[] = {
        {"model replaced, object added", ProviderID::openai, false,
         R"({"id":"c1","model":"gpt","choices":[]})",
         R"({"id":"c1","model":"openai/m","object":"chat.completion.chunk","choices":[]})"},
        {"another object kind dropped", ProviderID::openai, true,
         R"({"object":"chat.completion","choices":[]})", nullptr},
        {"a non-string object kept as is", ProviderID::openai, true, R"({"object":5})",
         R"({"object":5,"model":"openai/m"})"},
        {"usage-only chunk dropped unless wanted", ProviderID::openai, false,
         R"({"object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":1}})", nullptr},
        {"usage-only chunk kept and normalised when wanted", ProviderID::deepseek, true,
         R"({"choices":[],"usage":{"prompt_tokens":100,"prompt_cache_hit_tokens":40}})",
         R"({"model":"openai/m","object":"chat.completion.chunk","choices":[],
             "usage":{"prompt_tokens":100,"prompt_cache_hit_tokens":40,"prompt_tokens_details":{"cached_tokens":40}}})"},
        {"null usage still counts as present", ProviderID::openai, false, R"({"choices":[],"usage":null})",
         nullptr},
        {"finish reasons and deltas normalised", ProviderID::together, false,
         R"({"choices":[{"index":0,"delta":{"text":"Hi"},"finish_reason":"eos","logprobs":null},
                        {"index":1,"delta":{"content":null,"text":"Hi"},"finish_reason":null}]})",
         R"({"model":"openai/m","object":"chat.completion.chunk",
             "choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":"stop","logprobs":null},
                        {"index":1,"delta":{"content":null,"text":"Hi"},"finish_reason":null}]})"},
        {"partial perplexity think block untouched", ProviderID::perplexity, false,
         R"({"choices":[{"delta":{"content":"<think>so far"}}]})",
         R"({"model":"openai/m","object":"chat.completion.chunk","choices":[{"delta":{"content":"<think>so far"}}]})"},
        {"choices of another shape left alone", ProviderID::openai, false,
         R"({"choices":[1],"usage":{"reasoning_tokens":3}})",
         R"({"model":"openai/m","object":"chat.completion.chunk","choices":[1],
             "usage":{"completion_tokens_details":{"reasoning_tokens":3}}})"},
    };
    for (const auto& c : cases) {
        // The model name "openai/m" replaces whatever model the upstream sent. A falsy result
        // means the chunk is to be dropped.
        auto out = CompatAdjuster::normalizeChunk(obj(c.in), "openai/m", c.provider, c.clientWantsUsage);
        if (!c.out) {
            EXPECT_FALSE(out) << c.name;
            continue;
        }
        // ASSERT stops this case before dereferencing an empty result.
        ASSERT_TRUE(out) << c.name;
        // The result is an object, so it is wrapped in a value to compare with the parsed
        // expectation.
        EXPECT_EQ(bj::value(*out), bj::parse(c.out)) << c.name;
    }
}

// The drop rule needs a "usage" member. Empty choices alone keep the chunk whether or not the
// client wants usage.
TEST(OpenAINormalizer, EmptyChoicesWithoutUsageAreKept) {
    for (bool wants : {false, true})
        EXPECT_TRUE(
            CompatAdjuster::normalizeChunk(obj(R"({"choices":[]})"), "x/m", ProviderID::openai, wants));
}

// Each message is wrapped as choices[0].message of a completion and read back after normalisation.
// For perplexity, a "<think>" block at position 0 with a closing tag splits into reasoning_content
// (untrimmed) and content. That content is the text after the first "</think>", trimmed of ASCII
// and Unicode spaces such as U+00A0 and U+2028. For mistral, an array of typed objects is
// flattened: "text" parts join into content, and the inner parts of "thinking" join onto any
// existing reasoning_content ("x" + "a" + "b" gives "xab"). Parts of other types, or without text,
// add nothing, and an array holding a non-object stays untouched. For together, a string "text"
// becomes content.
TEST(OpenAINormalizer, Messages) {
    struct Case {
        const char* name;
        ProviderID provider;
        const char* in;
        const char* out;
    } cases[] = {
        {"perplexity think block split", ProviderID::perplexity,
         R"({"role":"assistant","content":"<think>\nstep one\n</think>\n\nThe answer."})",
         R"({"role":"assistant","content":"The answer.","reasoning_content":"\nstep one\n"})"},
        {"perplexity unicode spaces trimmed", ProviderID::perplexity,
         "{\"content\":\"<think>r</think>\\u00a0\\u2028 A \\t\"}",
         R"({"content":"A","reasoning_content":"r"})"},
        {"perplexity without closing tag", ProviderID::perplexity, R"({"content":"<think>reasoning"})",
         R"({"content":"<think>reasoning"})"},
        {"perplexity not at the start", ProviderID::perplexity, R"({"content":" <think>a</think>b"})",
         R"({"content":" <think>a</think>b"})"},
        {"perplexity first closing tag", ProviderID::perplexity,
         R"({"content":"<think>a</think>b</think>c"})",
         R"({"content":"b</think>c","reasoning_content":"a"})"},
        {"other providers keep think text", ProviderID::deepseek, R"({"content":"<think>a</think>b"})",
         R"({"content":"<think>a</think>b"})"},
        {"mistral typed parts", ProviderID::mistral,
         R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
                        {"type":"text","text":"Hi"}]})",
         R"({"content":"Hi","reasoning_content":"ab"})"},
        {"mistral appends to existing reasoning", ProviderID::mistral,
         R"({"reasoning_content":"x","content":[{"type":"thinking","thinking":[{"type":"text","text":"a"},{"text":"b"}]},
                                               {"type":"text","text":"Hi"},{"type":"image"},{"text":"no type"}]})",
         R"({"reasoning_content":"xab","content":"Hi"})"},
        {"mistral parts without text", ProviderID::mistral,
         R"({"content":[{"type":"text"},{"type":"thinking","thinking":"x"}]})", R"({"content":""})"},
        {"mistral string content untouched", ProviderID::mistral, R"({"content":"plain"})",
         R"({"content":"plain"})"},
        {"mistral parts that are not all objects", ProviderID::mistral,
         R"({"content":[{"type":"text","text":"a"},"b"]})",
         R"({"content":[{"type":"text","text":"a"},"b"]})"},
        {"together text without content", ProviderID::together, R"({"text":"Hi","role":"assistant"})",
         R"({"content":"Hi","role":"assistant"})"},
        {"together text that is not a string", ProviderID::together, R"({"text":5})", R"({"text":5})"},
    };
    for (const auto& c : cases) {
        // Builds the smallest completion the normaliser reads a message from: one choice holding
        // the message.
        bj::object completion{{"choices", bj::array{bj::object{{"message", bj::parse(c.in)}}}}};
        auto out = CompatAdjuster::normalizeResponse(completion, "p/m", c.provider);
        EXPECT_EQ(out.at("choices").at(0).at("message"), bj::parse(c.out)) << c.name;
    }
}

// For deepseek only, a positive prompt_cache_hit_tokens is copied to
// prompt_tokens_details.cached_tokens. This happens unless that member is already an object, which
// is kept as it is (10 stays, not 40); a null one is replaced. A positive whole reasoning_tokens
// moves into completion_tokens_details, for any provider shown. If that detail already exists, the
// top-level count is removed and the detail's 5 is kept. Zero and fractional counts stay where
// they are.
TEST(OpenAINormalizer, Usage) {
    struct Case {
        const char* name;
        ProviderID provider;
        const char* in;
        const char* out;
    } cases[] = {
        {"deepseek cache hits", ProviderID::deepseek, R"({"prompt_cache_hit_tokens":40,"prompt_tokens":100})",
         R"({"prompt_cache_hit_tokens":40,"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":40}})"},
        {"deepseek existing detail kept", ProviderID::deepseek,
         R"({"prompt_cache_hit_tokens":40,"prompt_tokens_details":{"cached_tokens":10,"audio_tokens":0}})",
         R"({"prompt_cache_hit_tokens":40,"prompt_tokens_details":{"cached_tokens":10,"audio_tokens":0}})"},
        {"deepseek details of another kind replaced", ProviderID::deepseek,
         R"({"prompt_cache_hit_tokens":4,"prompt_tokens_details":null})",
         R"({"prompt_cache_hit_tokens":4,"prompt_tokens_details":{"cached_tokens":4}})"},
        {"deepseek zero hits", ProviderID::deepseek, R"({"prompt_cache_hit_tokens":0})",
         R"({"prompt_cache_hit_tokens":0})"},
        {"cache hits only for deepseek", ProviderID::openai, R"({"prompt_cache_hit_tokens":40})",
         R"({"prompt_cache_hit_tokens":40})"},
        {"reasoning tokens moved", ProviderID::xai, R"({"reasoning_tokens":12})",
         R"({"completion_tokens_details":{"reasoning_tokens":12}})"},
        {"reasoning detail already there", ProviderID::together,
         R"({"reasoning_tokens":12,"completion_tokens_details":{"reasoning_tokens":5}})",
         R"({"completion_tokens_details":{"reasoning_tokens":5}})"},
        {"zero reasoning tokens stay", ProviderID::xai, R"({"reasoning_tokens":0})",
         R"({"reasoning_tokens":0})"},
        {"fractional reasoning tokens stay", ProviderID::xai, R"({"reasoning_tokens":1.5})",
         R"({"reasoning_tokens":1.5})"},
    };
    for (const auto& c : cases) {
        // The completion holds only "usage", so the usage rules are tested without any choices
        // present.
        bj::object completion{{"usage", bj::parse(c.in)}};
        auto out = CompatAdjuster::normalizeResponse(completion, "p/m", c.provider);
        EXPECT_EQ(out.at("usage"), bj::parse(c.out)) << c.name;
    }
}

// On a whole response, "model" is replaced but "object" is left as it was, unlike a chunk. For
// perplexity, each choice also loses its "delta", and its think block and finish reason are
// normalised ("safety" gives "content_filter").
TEST(OpenAINormalizer, Responses) {
    auto out =
        CompatAdjuster::normalizeResponse(obj(R"({"id":"r1","object":"whatever","created":5,"model":"sonar",
                "choices":[{"index":0,"message":{"content":"<think>r</think>A"},"delta":{"content":"x"},
                            "finish_reason":"safety"}]})"),
                                          "perplexity/sonar", ProviderID::perplexity);
    EXPECT_EQ(bj::value(out),
              bj::parse(R"({"id":"r1","object":"whatever","created":5,"model":"perplexity/sonar",
                "choices":[{"index":0,"message":{"content":"A","reasoning_content":"r"},"finish_reason":"content_filter"}]})"));

    // Only perplexity loses "delta"; a completion without usage gets none.
    auto other = CompatAdjuster::normalizeResponse(obj(R"({"choices":[{"message":{},"delta":{}}]})"), "x/m",
                                                   ProviderID::openai);
    // With no "model" in the input, one is added. The "delta" survives for openai.
    EXPECT_EQ(bj::value(other), bj::parse(R"({"choices":[{"message":{},"delta":{}}],"model":"x/m"})"));
}
