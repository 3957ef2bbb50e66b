// Recorded upstream streams turned into the exact OpenAI chunk sequence a client receives.

#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/anthropic/AnthropicTranslator.h"
#include "providers/gemini/GeminiResponseTranslator.h"
#include "providers/gemini/GeminiTranslator.h"
#include "providers/openai/ChunkEmitter.h"
#include "support/SSEFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using velmo::providers::AnthropicResponseTranslator;
using velmo::providers::AnthropicTranslator;
using velmo::providers::ChunkEmitter;
using velmo::providers::GeminiResponseTranslator;
using velmo::providers::GeminiTranslator;
using velmo::test::nonEmptyLines;
using velmo::test::parseSSETranscript;
using velmo::test::readTestData;

namespace {

// Tool calls without an upstream id get a random one; its form is checked here and the value
// replaced so the rest of the payload can be compared byte for byte.
std::vector<std::string> withGeneratedIDsMasked(std::vector<std::string> payloads) {
    // Matches "call_", eight upper-case hex digits, a hyphen and three hex digits. A generated id
    // in any other form stays unmasked and makes the byte comparison fail, which is how the form
    // is checked. The regex is static, so it is compiled once.
    static const std::regex kGenerated("call_[0-9A-F]{8}-[0-9A-F]{3}");
    for (auto& p : payloads) p = std::regex_replace(p, kGenerated, "call_GENERATED");
    return payloads;
}

// includeUsage is handed to the stream machine and decides whether usage chunks appear in the
// expected transcript.
struct Transcript {
    const char* name;  // fixture without extension; the expected chunks are in <name>.expected
    bool includeUsage;
};

// Lets gtest name each parameterized case by its fixture name in test output, instead of by raw
// bytes.
void PrintTo(const Transcript& t, std::ostream* os) {
    *os << t.name;
}

class AnthropicResponseTranslatorTest : public ::testing::TestWithParam<Transcript> {};
class GeminiResponseTranslatorTest : public ::testing::TestWithParam<Transcript> {};

// One payload is expected per non-empty line of the .expected file. The size is asserted first, so
// the loop never indexes past either vector.
void expectPayloads(const std::vector<std::string>& actual, const std::string& expectedPath) {
    const auto expected = nonEmptyLines(readTestData(expectedPath));
    ASSERT_EQ(actual.size(), expected.size()) << expectedPath;
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "payload " << i;
}

}  // namespace

TEST_P(AnthropicResponseTranslatorTest, StreamTranscriptProducesExactChunks) {
    const auto& t = GetParam();
    const auto events = parseSSETranscript(readTestData(std::string("anthropic/") + t.name + ".sse"));
    // The fixed id, timestamp and model make every emitted payload reproducible byte for byte.
    AnthropicResponseTranslator::StreamMachine machine(
        ChunkEmitter("chatcmpl-0123456789ab", 1700000000, "anthropic/claude-sonnet-4-5-20250929"),
        t.includeUsage);
    std::vector<std::string> payloads;
    for (const auto& e : events) {
        // The Anthropic machine returns a result whose payloads member holds the chunks, and it
        // needs no final flush after the last event.
        auto out = machine.consume(e);
        payloads.insert(payloads.end(), out.payloads.begin(), out.payloads.end());
    }
    expectPayloads(withGeneratedIDsMasked(payloads), std::string("anthropic/") + t.name + ".expected");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnthropicResponseTranslatorTest,
                         ::testing::Values(Transcript{"text_and_tool_use", true},
                                           Transcript{"thinking", false},
                                           Transcript{"overloaded_error", true}));

TEST_P(GeminiResponseTranslatorTest, StreamTranscriptProducesExactChunks) {
    const auto& t = GetParam();
    const auto events = parseSSETranscript(readTestData(std::string("gemini/") + t.name + ".sse"));
    GeminiResponseTranslator::StreamMachine machine(
        ChunkEmitter("chatcmpl-0123456789ab", 1700000000, "gemini/gemini-2.5-flash"), t.includeUsage);
    std::vector<std::string> payloads;
    for (const auto& e : events) {
        auto out = machine.consume(e);
        // The Gemini machine returns the chunks directly rather than in a result struct.
        payloads.insert(payloads.end(), out.begin(), out.end());
    }
    // Closing chunks only come out after the last event, which covers streams that end without a
    // finish, such as function_call_without_finish.
    auto closing = machine.finalPayloads();
    payloads.insert(payloads.end(), closing.begin(), closing.end());
    expectPayloads(withGeneratedIDsMasked(payloads), std::string("gemini/") + t.name + ".expected");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GeminiResponseTranslatorTest,
                         ::testing::Values(Transcript{"text", true},
                                           Transcript{"thought_and_function_calls", false},
                                           Transcript{"function_call_without_finish", true},
                                           Transcript{"blocked_prompt", true}));
