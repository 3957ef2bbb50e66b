// In-process cost of the translations on the request path (Google Benchmark):
//  - an inbound chat request of about 4 KB and of about 200 KB: parse (ChatCompletionRequest),
//    adjust for an OpenAI-compatible target (CompatAdjuster), serialise (core::json::write); the
//    whole path and each stage alone;
//  - one Anthropic stream event turned into one OpenAI chunk (AnthropicResponseTranslator::StreamMachine).
#include "core/AIModel.h"
#include "core/ModelCatalogData.h"
#include "core/json/Json.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/transport/SSEEvent.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using namespace velmo;

// Finds a catalog row by exact id among the provider's rows and throws `logic_error` when none
// matches, so a benchmark never times work against a missing target.
const core::AIModel& model(core::ProviderID provider, std::string_view id) {
    for (const auto& m : core::ModelCatalogData::rows(provider))
        if (m.id == id) return m;
    throw std::logic_error("model missing from the catalog");
}

// A realistic chat request of at least `bytes` bytes: a system prompt, one tool with a JSON
// schema, sampling members, and alternating user and assistant turns (some with content parts).
std::string chatBody(std::size_t bytes) {
    const std::string sentence =
        "The quick brown fox jumps over the lazy dog while the gateway translates \\\"quoted\\\" text, "
        "URLs like https://example.com/a/b and unicode \\u00e9\\u4e2d. ";
    std::string messages = R"({"role":"system","content":"You are a helpful assistant. Answer briefly."})";
    const std::string head =
        R"({"model":"openai/gpt-4o-mini","temperature":0.7,"top_p":0.9,"max_tokens":1024,)"
        R"("presence_penalty":0.1,"user":"bench","tools":[{"type":"function","function":{"name":"get_weather",)"
        R"("description":"Current weather for a city","parameters":{"type":"object","properties":{)"
        R"("city":{"type":"string"},"unit":{"type":"string","enum":["c","f"]}},"required":["city"]}}}],)"
        R"("messages":[)";
    // Turns are added until the head, the messages and the closing "]}" (2 characters) reach
    // `bytes`. The body therefore overshoots by less than one turn. Turn roles run 0 user, 1
    // assistant, 2 user with parts, 3 assistant, 4 user, 5 user with parts, so they are not
    // strictly alternating.
    for (int turn = 0; head.size() + messages.size() + 2 < bytes; ++turn) {
        std::string text;
        for (int i = 0; i < 4; ++i) text += sentence;
        if (turn % 3 == 2) {
            // Each turn starts with a comma because `messages` already holds the system message.
            messages += R"(,{"role":"user","content":[{"type":"text","text":")" + text + R"("}]})";
        } else {
            messages += std::string(R"(,{"role":")") + (turn % 2 ? "assistant" : "user") +
                        R"(","content":")" + text + R"("})";
        }
    }
    return head + messages + "]}";
}

// A body that fails to parse throws here instead of letting the loop time the error path.
providers::ChatCompletionRequest parsed(const std::string& body) {
    auto r = providers::ChatCompletionRequest::parse(body);
    if (!r) throw std::logic_error("benchmark request does not parse");
    return std::move(*r);
}

boost::json::object adjusted(const providers::ChatCompletionRequest& request) {
    // Being static, the catalog lookup runs once, on the first call in the process, and later
    // iterations reuse the reference.
    static const core::AIModel& target = model(core::ProviderID::openai, "gpt-4o-mini");
    return providers::CompatAdjuster::adjustRequest(request.raw, target, false);
}

void BM_ChatRequest_ParseAdjustSerialize(benchmark::State& state) {
    const std::string body = chatBody(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto request = parsed(body);
        auto upstream = adjusted(request);
        std::string out = core::json::write(upstream, core::json::Style::compact);
        // `DoNotOptimize` keeps the serialised output, and so the work that built it, from being
        // discarded.
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts the input body's bytes once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
    // This reports the real body size, which is at least the requested argument because `chatBody`
    // overshoots.
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_ChatRequest_Parse(benchmark::State& state) {
    const std::string body = chatBody(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto request = parsed(body);
        benchmark::DoNotOptimize(request.raw.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}

void BM_ChatRequest_Adjust(benchmark::State& state) {
    // Parsing is done once, outside the loop, so only the adjustment is timed.
    const auto request = parsed(chatBody(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto upstream = adjusted(request);
        benchmark::DoNotOptimize(upstream.size());
    }
}

void BM_ChatRequest_Serialize(benchmark::State& state) {
    // Parsing and adjusting are done once in setup, so the loop times `write` alone.
    const auto upstream = adjusted(parsed(chatBody(static_cast<std::size_t>(state.range(0)))));
    for (auto _ : state) {
        std::string out = core::json::write(upstream, core::json::Style::compact);
        benchmark::DoNotOptimize(out.data());
    }
}

// One text delta in, one "chat.completion.chunk" payload out. The machine lives across
// iterations as it does across one stream (its text preview stops growing after 20000 characters).
void BM_AnthropicStreamEvent(benchmark::State& state) {
    // The machine is built once and its state carries over from each iteration to the next.
    providers::AnthropicResponseTranslator::StreamMachine machine(
        providers::ChunkEmitter("chatcmpl-bench", 1700000000, "anthropic/claude-haiku-4-5-20251001"), false);
    const providers::SSEEvent event{
        "content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello, world"}})"};
    for (auto _ : state) {
        auto out = machine.consume(event);
        // If a text delta ever yields other than exactly one payload, the run stops with an error
        // rather than reporting timings for different work.
        if (out.payloads.size() != 1) {
            state.SkipWithError("expected one chunk per text delta");
            break;
        }
        benchmark::DoNotOptimize(out.payloads.front().data());
    }
    // One event is consumed per iteration, so the item count equals the iteration count.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// These become `state.range(0)`, the minimum body size handed to `chatBody`.
constexpr std::int64_t k4KB = 4 * 1024;
constexpr std::int64_t k200KB = 200 * 1024;

BENCHMARK(BM_ChatRequest_ParseAdjustSerialize)->Arg(k4KB)->Arg(k200KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatRequest_Parse)->Arg(k4KB)->Arg(k200KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatRequest_Adjust)->Arg(k4KB)->Arg(k200KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatRequest_Serialize)->Arg(k4KB)->Arg(k200KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnthropicStreamEvent)->Unit(benchmark::kNanosecond);

}  // namespace

// Defines `main`, which parses Google Benchmark's command-line flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
