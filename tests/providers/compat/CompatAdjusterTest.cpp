/*
 * A table test of CompatAdjuster::adjustRequest: each case builds a model from flag bits, picks
 * buffered or streamed, and gives the input and expected JSON. The same cases check that
 * writeRequest produces the exact compact text of the adjusted object. The later tests check that
 * a Kimi temperature is stored as a double, and compare sendsUsageOption for every provider
 * against a bit mask, with adjustRequest agreeing on stream_options.
 */
#include "providers/compat/CompatAdjuster.h"

#include "core/AIModel.h"
#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bj = boost::json;
using velmo::core::AIModel;
using velmo::providers::CompatAdjuster;
using velmo::providers::ProviderID;

namespace {

// Each bit feeds one parameterSupport field in mdl, and kReasoning feeds capabilities.reasoning.
// kSampling sets all four sampling members at once.
enum Flag : unsigned {
    kTemperature = 1,
    kTopP = 2,
    kFrequency = 4,
    kPresence = 8,
    kMaxCompletion = 16,
    kEffort = 32,
    kToggle = 64,
    kReasoning = 128,  // the capability
    kSampling = kTemperature | kTopP | kFrequency | kPresence,
};

// Fields not tied to a flag keep their defaults.
AIModel mdl(ProviderID p, std::string id, unsigned flags) {
    AIModel m;
    m.id = std::move(id);
    m.provider = p;
    m.capabilities.reasoning = flags & kReasoning;
    auto& s = m.parameterSupport;
    s.temperature = flags & kTemperature;
    s.topP = flags & kTopP;
    s.frequencyPenalty = flags & kFrequency;
    s.presencePenalty = flags & kPresence;
    s.usesMaxCompletionTokens = flags & kMaxCompletion;
    s.reasoningEffort = flags & kEffort;
    s.thinkingToggle = flags & kToggle;
    return m;
}

// name labels a failing case. in and out are JSON texts; out is compared as a parsed value.
struct Case {
    const char* name;
    AIModel model;
    bool stream;
    const char* in;
    const char* out;
};

}  // namespace

// The outputs show the following. model is always replaced by the model's id, so "openai/o3"
// becomes "o3", and stream is always written from the argument. max_completion_tokens wins over
// max_tokens and then takes the name usesMaxCompletionTokens picks. A string or fractional limit
// is dropped while the other limit stays. stream_options appears only when streaming for providers
// that send it, always with include_usage true. Unsupported sampling members are removed.
TEST(CompatAdjuster, AdjustsRequestsPerModelAndProvider) {
    // reasoning_effort stays only with both the capability and the flag. Mistral with the
    // capability but no flag swaps it for prompt_mode "reasoning" unless the client sent one. With
    // the flag, Mistral raises every effort except "none" to high. It renames seed to random_seed
    // whatever its type, and drops user, logit_bias and logprobs. Qwen with the toggle replaces
    // the effort by enable_thinking, true only with the capability and some effort, unless the
    // client sent the toggle.
    const Case cases[] = {
        // Output-token limit.
        {"max_completion_tokens wins and keeps its name", mdl(ProviderID::openai, "o3", kMaxCompletion),
         false, R"({"model":"openai/o3","max_tokens":500,"max_completion_tokens":100})",
         R"({"model":"o3","max_completion_tokens":100,"stream":false})"},
        {"limit renamed for a max_tokens model", mdl(ProviderID::openai, "gpt-4o", 0), false,
         R"({"max_tokens":500,"max_completion_tokens":100})",
         R"({"model":"gpt-4o","max_tokens":100,"stream":false})"},
        {"a string limit is dropped", mdl(ProviderID::openai, "gpt-4o", 0), false, R"({"max_tokens":"500"})",
         R"({"model":"gpt-4o","stream":false})"},
        {"a fractional limit is dropped", mdl(ProviderID::openai, "gpt-4o", 0), false,
         R"({"max_completion_tokens":2.5,"max_tokens":9})",
         R"({"model":"gpt-4o","max_tokens":9,"stream":false})"},

        // Stream flag and usage option.
        {"buffered writes stream false and no options", mdl(ProviderID::openai, "gpt-4o", 0), false,
         R"({"stream":true,"stream_options":{"include_usage":true}})",
         R"({"model":"gpt-4o","stream":false})"},
        {"streamed openai always asks for usage", mdl(ProviderID::openai, "gpt-4o", 0), true,
         R"({"stream":true,"stream_options":{"include_usage":false}})",
         R"({"model":"gpt-4o","stream":true,"stream_options":{"include_usage":true}})"},
        {"perplexity gets no stream options", mdl(ProviderID::perplexity, "sonar", 0), true,
         R"({"stream_options":{"include_usage":true}})", R"({"model":"sonar","stream":true})"},
        {"custom gets no stream options", mdl(ProviderID::custom, "local", 0), true, R"({})",
         R"({"model":"local","stream":true})"},

        // Sampling members.
        {"unsupported sampling removed", mdl(ProviderID::together, "llama", kTemperature | kFrequency), false,
         R"({"temperature":0.5,"top_p":0.9,"frequency_penalty":0.1,"presence_penalty":0.2})",
         R"({"model":"llama","stream":false,"temperature":0.5,"frequency_penalty":0.1})"},

        // Reasoning effort.
        {"effort dropped without the capability", mdl(ProviderID::openai, "gpt-4o", kEffort), false,
         R"({"reasoning_effort":"low"})", R"({"model":"gpt-4o","stream":false})"},
        {"effort dropped without the flag", mdl(ProviderID::openai, "o1", kReasoning), false,
         R"({"reasoning_effort":"low"})", R"({"model":"o1","stream":false})"},
        {"effort kept with capability and flag", mdl(ProviderID::cerebras, "qwen-3", kReasoning | kEffort),
         false, R"({"reasoning_effort":"low"})",
         R"({"model":"qwen-3","stream":false,"reasoning_effort":"low"})"},
        {"mistral effort dropped without the capability", mdl(ProviderID::mistral, "small", kEffort), false,
         R"({"reasoning_effort":"low"})", R"({"model":"small","stream":false})"},
        {"mistral without the flag asks for reasoning mode",
         mdl(ProviderID::mistral, "magistral", kReasoning), false, R"({"reasoning_effort":"low"})",
         R"({"model":"magistral","stream":false,"prompt_mode":"reasoning"})"},
        {"mistral keeps the client's prompt mode", mdl(ProviderID::mistral, "magistral", kReasoning), false,
         R"({"reasoning_effort":"low","prompt_mode":"x"})",
         R"({"model":"magistral","stream":false,"prompt_mode":"x"})"},
        {"mistral with the flag raises to high", mdl(ProviderID::mistral, "medium", kReasoning | kEffort),
         false, R"({"reasoning_effort":"low"})",
         R"({"model":"medium","stream":false,"reasoning_effort":"high"})"},
        {"mistral with the flag keeps none", mdl(ProviderID::mistral, "medium", kReasoning | kEffort), false,
         R"({"reasoning_effort":"none"})", R"({"model":"medium","stream":false,"reasoning_effort":"none"})"},
        {"mistral leaves a non-string effort", mdl(ProviderID::mistral, "magistral", kReasoning), false,
         R"({"reasoning_effort":3})", R"({"model":"magistral","stream":false,"reasoning_effort":3})"},
        {"mistral seed and removed members", mdl(ProviderID::mistral, "small", 0), false,
         R"({"seed":7,"user":"u","logit_bias":{"1":2},"logprobs":true,"stop":["x"]})",
         R"({"model":"small","stream":false,"random_seed":7,"stop":["x"]})"},
        {"mistral seed of any kind", mdl(ProviderID::mistral, "small", 0), false, R"({"seed":null})",
         R"({"model":"small","stream":false,"random_seed":null})"},

        // Qwen thinking toggle.
        {"qwen effort turns thinking on", mdl(ProviderID::qwen, "qwen3", kReasoning | kToggle), false,
         R"({"reasoning_effort":"medium","logit_bias":{}})",
         R"({"model":"qwen3","stream":false,"enable_thinking":true})"},
        {"qwen effort none also turns it on", mdl(ProviderID::qwen, "qwen3", kReasoning | kToggle), false,
         R"({"reasoning_effort":"none"})", R"({"model":"qwen3","stream":false,"enable_thinking":true})"},
        {"qwen without the capability turns it off", mdl(ProviderID::qwen, "qwen3", kToggle), false,
         R"({"reasoning_effort":"medium"})", R"({"model":"qwen3","stream":false,"enable_thinking":false})"},
        {"qwen without effort turns it off", mdl(ProviderID::qwen, "qwen3", kReasoning | kToggle), false,
         R"({})", R"({"model":"qwen3","stream":false,"enable_thinking":false})"},
        {"qwen keeps the client's toggle and effort", mdl(ProviderID::qwen, "qwen3", kReasoning | kToggle),
         false, R"({"enable_thinking":false,"reasoning_effort":"high"})",
         R"({"model":"qwen3","stream":false,"enable_thinking":false,"reasoning_effort":"high"})"},
        {"qwen without the toggle leaves effort", mdl(ProviderID::qwen, "qwq", kReasoning), false,
         R"({"reasoning_effort":"high"})", R"({"model":"qwq","stream":false,"reasoning_effort":"high"})"},

        // Assistant reasoning and DeepSeek tools.
        {"assistant reasoning removed", mdl(ProviderID::deepseek, "deepseek-reasoner", 0), false,
         R"({"logprobs":true,"top_logprobs":2,"messages":[
            {"role":"user","content":"q","reasoning_content":"u"},
            {"role":"assistant","content":"a","reasoning_content":"r","reasoning_details":[]}]})",
         R"({"model":"deepseek-reasoner","stream":false,"messages":[
            {"role":"user","content":"q","reasoning_content":"u"},{"role":"assistant","content":"a"}]})"},
        {"deepseek with tools keeps assistant reasoning", mdl(ProviderID::deepseek, "deepseek-reasoner", 0),
         false,
         R"({"tools":[],"logprobs":true,"top_logprobs":2,"messages":[
            {"role":"assistant","content":"a","reasoning_content":"r"}]})",
         R"({"model":"deepseek-reasoner","stream":false,"tools":[],"messages":[
            {"role":"assistant","content":"a","reasoning_content":"r"}]})"},
        {"messages of another shape untouched", mdl(ProviderID::openai, "gpt-4o", 0), false,
         R"({"messages":[{"role":"assistant","reasoning_content":"r"},1]})",
         R"({"model":"gpt-4o","stream":false,"messages":[{"role":"assistant","reasoning_content":"r"},1]})"},

        // Fixed provider rules.
        {"gpt-5.6 with tools gets effort none", mdl(ProviderID::openai, "gpt-5.6-mini", kReasoning | kEffort),
         false, R"({"tools":[{"type":"function"}]})",
         R"({"model":"gpt-5.6-mini","stream":false,"tools":[{"type":"function"}],"reasoning_effort":"none"})"},
        {"gpt-5.6 keeps the client's effort", mdl(ProviderID::openai, "gpt-5.6", kReasoning | kEffort), false,
         R"({"tools":[],"reasoning_effort":"high"})",
         R"({"model":"gpt-5.6","stream":false,"tools":[],"reasoning_effort":"high"})"},
        {"gpt-5.5 gets nothing added", mdl(ProviderID::openai, "gpt-5.5", kReasoning | kEffort), false,
         R"({"tools":[]})", R"({"model":"gpt-5.5","stream":false,"tools":[]})"},
        {"xai reasoning model loses stop and penalties",
         mdl(ProviderID::xai, "grok-4", kSampling | kReasoning), false,
         R"({"stop":["x"],"presence_penalty":1,"frequency_penalty":1,"temperature":0.2})",
         R"({"model":"grok-4","stream":false,"temperature":0.2})"},
        {"xai other model keeps them", mdl(ProviderID::xai, "grok-3", kSampling), false,
         R"({"stop":["x"],"presence_penalty":1,"frequency_penalty":1})",
         R"({"model":"grok-3","stream":false,"stop":["x"],"presence_penalty":1,"frequency_penalty":1})"},
        {"kimi clamps above one", mdl(ProviderID::kimi, "k2", kSampling), false, R"({"temperature":1.5})",
         R"({"model":"k2","stream":false,"temperature":1.0})"},
        {"kimi clamps below zero", mdl(ProviderID::kimi, "k2", kSampling), false, R"({"temperature":-0.2})",
         R"({"model":"k2","stream":false,"temperature":0.0})"},
        {"kimi stores a float", mdl(ProviderID::kimi, "k2", kSampling), false, R"({"temperature":2})",
         R"({"model":"k2","stream":false,"temperature":1.0})"},
        {"kimi leaves 0.7", mdl(ProviderID::kimi, "k2", kSampling), false, R"({"temperature":0.7})",
         R"({"model":"k2","stream":false,"temperature":0.7})"},
        {"deepinfra drops logit_bias", mdl(ProviderID::deepinfra, "llama", 0), false,
         R"({"logit_bias":{},"user":"u"})", R"({"model":"llama","stream":false,"user":"u"})"},
        {"unknown and unnamed members pass", mdl(ProviderID::openai, "gpt-4o", 0), false,
         R"({"tools":[],"tool_choice":"auto","response_format":{"type":"json_object"},"n":1,"x_custom":[1],
            "stop":"s","seed":1,"user":"u","logit_bias":{},"logprobs":false,"parallel_tool_calls":true})",
         R"({"model":"gpt-4o","stream":false,"tools":[],"tool_choice":"auto","response_format":{"type":"json_object"},
            "n":1,"x_custom":[1],"stop":"s","seed":1,"user":"u","logit_bias":{},"logprobs":false,
            "parallel_tool_calls":true})"},
    };
    // For deepseek, logprobs and top_logprobs go either way, and with tools the assistant
    // reasoning stays. A messages array holding a non-object is left untouched. gpt-5.6 ids with
    // tools and no effort get "none". The reasoning grok-4 loses stop and its penalties. Kimi's
    // temperature is clamped to 0 through 1. Deepinfra drops logit_bias, and openai passes unknown
    // members through.
    for (const auto& c : cases) {
        const bj::object in = bj::parse(c.in).as_object();
        // Boost.JSON objects compare equal regardless of member order. The writeRequest check
        // below pins the order.
        EXPECT_EQ(bj::value(CompatAdjuster::adjustRequest(in, c.model, c.stream)), bj::parse(c.out))
            << c.name;
        // The text written without copying the messages is the adjusted object's, byte for byte.
        EXPECT_EQ(CompatAdjuster::writeRequest(in, c.model, c.stream),
                  velmo::core::json::write(CompatAdjuster::adjustRequest(in, c.model, c.stream),
                                           velmo::core::json::Style::compact))
            << c.name;
    }
}

// 2 is clamped to 1, and the kind itself is checked so an integer 1 would not pass.
TEST(CompatAdjuster, KimiTemperatureIsWrittenAsAFloatingPointNumber) {
    const auto out = CompatAdjuster::adjustRequest(bj::parse(R"({"temperature":2})").as_object(),
                                                   mdl(ProviderID::kimi, "k2", kSampling), false);
    EXPECT_TRUE(out.at("temperature").is_double());
}

TEST(CompatAdjuster, UsageOptionProviders) {
    // Bit i stands for the i-th provider in declaration order.
    constexpr unsigned kExpected = 0xEED;
    for (auto p : velmo::core::allProviderCases()) {
        // The provider's underlying value picks the bit of the mask.
        const bool expected = kExpected & (1u << static_cast<unsigned>(p));
        EXPECT_EQ(CompatAdjuster::sendsUsageOption(p), expected) << velmo::core::rawValue(p);
        // Anthropic and gemini are checked only against sendsUsageOption, not through
        // adjustRequest.
        if (p == ProviderID::anthropic || p == ProviderID::gemini) continue;
        // With an empty input and no flags, stream_options can only come from the provider rule.
        const auto out = CompatAdjuster::adjustRequest({}, mdl(p, "m", 0), true);
        EXPECT_EQ(out.contains("stream_options"), expected) << velmo::core::rawValue(p);
    }
}
