/*
 * Tests ChunkEmitter, which builds the JSON text of streaming chat-completion chunks and the
 * complete chat.completion object for one response. Every piece shares the emitter's id, created
 * time and model. The three-argument constructor takes these values as given. The model-only
 * constructor generates the id and reads the time from the installed Clock, which FixedClock pins
 * here. Outputs are parsed back and compared with `chunk`. Their raw text is also checked for one
 * compact line with "/" written as "\/".
 */
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/ChunkEmitter.h"

#include "support/TranslatorTestHelpers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <string>

namespace bj = boost::json;
using velmo::providers::ChunkEmitter;
using velmo::test::parseJSON;

namespace {

// Returns one fixed time. A fractional value makes it possible to check that created drops the
// fraction.
class FixedClock : public velmo::core::Clock {
public:
    explicit FixedClock(double unix) : m_t(velmo::core::fromUnixSeconds(unix)) {}
    velmo::core::SystemTime now() const override { return m_t; }

private:
    velmo::core::SystemTime m_t;
};

// The chunk object every delta builder wraps around its delta.
bj::value chunk(std::string_view deltaJSON, bj::value finish) {
    // Non-final chunks pass nullptr, so finish_reason is present as JSON null rather than left
    // out. The choice index is always 0.
    bj::object choice{{"index", 0}, {"delta", parseJSON(deltaJSON)}, {"finish_reason", finish}};
    return bj::object{{"id", "chatcmpl-0123456789ab"},
                      {"object", "chat.completion.chunk"},
                      {"created", 1700000000},
                      {"model", "openai/gpt-4o"},
                      {"choices", bj::array{choice}}};
}

}  // namespace

TEST(ChunkEmitter, ChunkForms) {
    const ChunkEmitter e("chatcmpl-0123456789ab", 1700000000, "openai/gpt-4o");
    struct Case {
        std::string text;
        bj::value expected;
    } cases[] = {
        {e.roleChunk(), chunk(R"({"role":"assistant","content":""})", nullptr)},
        {e.contentChunk("a/b \"q\"\n"), chunk(R"({"content":"a/b \"q\"\n"})", nullptr)},
        {e.reasoningChunk("think"), chunk(R"({"reasoning_content":"think"})", nullptr)},
        {e.toolCallStartChunk(1, "call_X", "get_weather"),
         chunk(R"({"tool_calls":[{"index":1,"id":"call_X","type":"function",)"
               R"("function":{"name":"get_weather","arguments":""}}]})",
               nullptr)},
        {e.toolCallArgumentsChunk(0, R"({"city":"Paris"})"),
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"city\":\"Paris\"}"}}]})", nullptr)},
        {e.finishChunk("tool_calls"), chunk("{}", "tool_calls")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseJSON(c.text), c.expected);
        // One compact line with "/" written as "\/" (model id and delta text alike).
        EXPECT_EQ(c.text.find('\n'), std::string::npos);
        EXPECT_NE(c.text.find(R"("model":"openai\/gpt-4o")"), std::string::npos);
        // The unescaped model id must not appear anywhere in the text.
        EXPECT_EQ(c.text.find("openai/gpt-4o"), std::string::npos);
    }
    EXPECT_NE(e.contentChunk("a/b").find(R"("content":"a\/b")"), std::string::npos);
    // No spaces: the output is compact with no separator padding.
    EXPECT_EQ(e.roleChunk().find(' '), std::string::npos);
    // The envelope without delta or reason still carries both keys.
    EXPECT_EQ(bj::value(e.envelope(std::nullopt, std::nullopt)), chunk("{}", nullptr));
}

TEST(ChunkEmitter, UsageChunk) {
    const ChunkEmitter e("chatcmpl-0123456789ab", 1700000000, "openai/gpt-4o");
    const auto usage = parseJSON(
        R"({"prompt_tokens":3,"completion_tokens":5,"total_tokens":8,"x_velmo":{"usage_estimated":true}})");
    // The usage object passes through unchanged, its nested extra key included. The choices array
    // is empty and no finish_reason is written.
    const std::string text = e.usageChunk(usage.as_object());
    const bj::value expected =
        bj::object{{"id", "chatcmpl-0123456789ab"}, {"object", "chat.completion.chunk"},
                   {"created", 1700000000},         {"model", "openai/gpt-4o"},
                   {"choices", bj::array{}},        {"usage", usage}};
    EXPECT_EQ(parseJSON(text), expected);
    EXPECT_EQ(text.find("finish_reason"), std::string::npos);
    EXPECT_NE(text.find(R"("model":"openai\/gpt-4o")"), std::string::npos);
}

TEST(ChunkEmitter, Completion) {
    const ChunkEmitter e("chatcmpl-0123456789ab", 1700000000, "anthropic/claude-x");
    const auto message = parseJSON(R"({"role":"assistant","content":"see https://x.y/z"})").as_object();
    const auto usage = parseJSON(R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})").as_object();

    // completion returns an object, and serialize produces its text. Here the extras are empty,
    // leaving the six standard keys.
    const auto plain = e.completion(message, "stop", usage, {});
    const bj::value expected = bj::object{
        {"id", "chatcmpl-0123456789ab"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", "anthropic/claude-x"},
        {"choices", bj::array{bj::object{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}},
        {"usage", usage}};
    EXPECT_EQ(bj::value(plain), expected);
    EXPECT_EQ(plain.size(), 6u);

    const std::string text = ChunkEmitter::serialize(plain);
    EXPECT_EQ(parseJSON(text), expected);
    // serialize escapes "/" in content as well as in the model id.
    EXPECT_NE(text.find(R"(https:\/\/x.y\/z)"), std::string::npos);
    EXPECT_NE(text.find(R"("model":"anthropic\/claude-x")"), std::string::npos);

    // Extras are stored last and replace a standard key of the same name.
    const auto replaced = parseJSON(R"({"usage":{"total_tokens":99},"system_fingerprint":"fp"})").as_object();
    // Six standard keys plus system_fingerprint make 7. usage is replaced by the extra, while
    // choices keeps "length".
    const auto withExtras = e.completion(message, "length", usage, replaced);
    EXPECT_EQ(withExtras.size(), 7u);
    EXPECT_EQ(withExtras.at("usage"), parseJSON(R"({"total_tokens":99})"));
    EXPECT_EQ(withExtras.at("system_fingerprint"), "fp");
    EXPECT_EQ(withExtras.at("choices").at(0).at("finish_reason"), "length");
}

TEST(ChunkEmitter, IdentityOfOneResponse) {
    // The clock is installed only around the two model-only constructions, then cleared with
    // nullptr before the checks.
    FixedClock clock(1700000123.9);
    velmo::core::Clock::install(&clock);
    const ChunkEmitter a("openai/gpt-4o");
    const ChunkEmitter b("openai/gpt-4o");
    velmo::core::Clock::install(nullptr);

    // Each id is "chatcmpl-" plus 12 lowercase hex digits. Two emitters built at the same instant
    // still get different ids.
    const std::regex idForm("^chatcmpl-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(a.id(), idForm)) << a.id();
    EXPECT_TRUE(std::regex_match(b.id(), idForm)) << b.id();
    EXPECT_NE(a.id(), b.id());
    // created is whole seconds: 1700000123.9 gives 1700000123.
    EXPECT_EQ(a.created(), 1700000123);  // fraction cut off
    EXPECT_EQ(b.created(), a.created());

    // Every chunk and the completion of one emitter share id, created and model.
    const auto completion = a.completion({}, "stop", {}, {});
    for (const auto& text : {a.roleChunk(), a.contentChunk("x"), a.finishChunk("stop"), a.usageChunk({}),
                             ChunkEmitter::serialize(completion)}) {
        const auto v = parseJSON(text).as_object();
        EXPECT_EQ(v.at("id").as_string(), a.id());
        EXPECT_EQ(v.at("created").as_int64(), a.created());
        EXPECT_EQ(v.at("model").as_string(), "openai/gpt-4o");
    }
}
