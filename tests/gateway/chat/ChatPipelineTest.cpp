// The chat-completions pipeline against the real transport and a scripted loopback upstream: the
// exact chunk sequence of each provider family, retries before the first event, the fallback
// chain, in-stream failures, client disconnects and the accounting of every outcome.
#include "core/ModelCatalogData.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "core/json/Json.h"
#include "gateway/chat/ChatCompletionsRoute.h"
#include "gateway/http/HTTPServer.h"
#include "gateway/http/RouteRequest.h"
#include "providers/http/SSEWriter.h"
#include "providers/transport/EventLoop.h"
#include "providers/transport/StreamingService.h"
#include "support/MockUpstream.h"
#include "support/SSEFixture.h"
#include "support/TempDir.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using namespace std::chrono_literals;
using providers::RouteResult;
using test::MockResponse;
using test::MockUpstream;
using test::parseJSON;

// Polls `io` every millisecond until `finished()` (stop polling) or `ready()` (emit a terminal
// cancellation on `signal`, as a client leaving would), then runs `io` to its end.
void runCancellingWhen(asio::io_context& io, asio::cancellation_signal& signal,
                       std::function<bool()> finished, std::function<bool()> ready) {
    // The timer runs on `io`, so conditions are checked on the handler's thread without locks.
    asio::steady_timer poll(io);
    std::function<void()> check = [&] {
        // finished() is checked first, so a handler that has already returned is never cancelled.
        if (finished()) return;
        if (ready()) {
            // After emitting, polling stops. io.run() below still waits for the cancelled work to
            // unwind.
            signal.emit(asio::cancellation_type::terminal);
            return;
        }
        poll.expires_after(1ms);
        poll.async_wait([&](auto) { check(); });
    };
    check();
    // Returns only once nothing is left running on `io`.
    io.run();
}

// Collects the frames of a stream answer and counts the writes that carried them; can be told to
// fail like a closed connection.
class RecordingWriter final : public providers::SSEWriter {
public:
    std::vector<std::string> parts;        // every frame written, in order
    std::size_t writes = 0;                // writes that carried them
    std::optional<std::size_t> failAfter;  // frames accepted before every write fails

    // A frame and its flush together are one counted write.
    asio::awaitable<void> send(std::string_view raw) override {
        sendBuffered(raw);
        co_await flush();
    }
    // Bytes such as SSE comment lines are kept unwrapped.
    asio::awaitable<void> writeRaw(std::string_view bytes) override {
        m_pending += bytes;
        co_await flush();
    }
    // Frames buffered here go out together at the next flush and count as a single write.
    void sendBuffered(std::string_view raw) override { m_pending += "data: " + std::string(raw) + "\n\n"; }
    std::size_t pendingBytes() const override { return m_pending.size(); }

    // Like a socket, a write can be taken in part before the connection fails.
    asio::awaitable<void> flush() override {
        // An empty flush neither counts nor fails.
        if (m_pending.empty()) co_return;
        ++writes;
        std::string_view rest = m_pending;
        while (!rest.empty()) {
            // Checked per frame: with failAfter = 2 and three pending frames, two are kept and the
            // third throws broken_pipe.
            if (failAfter && parts.size() >= *failAfter)
                throw boost::system::system_error(asio::error::broken_pipe);
            const std::size_t end = rest.find("\n\n");
            // A piece with no "\n\n" after it becomes its own part, and run()'s format check then
            // flags it.
            const std::size_t n = end == std::string_view::npos ? rest.size() : end + 2;
            parts.emplace_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        m_pending.clear();
        co_return;
    }

private:
    std::string m_pending;
};

struct Answer {
    int status = 0;
    providers::HeaderList headers;
    bool streamed = false;
    std::string body;                 // complete answers
    std::vector<std::string> frames;  // stream answers: each frame without "data: " and "\n\n"
    std::size_t writes = 0;           // stream answers: the writes that carried the frames
    bool routineFailed = false;

    // Throws when the body is not a JSON object, failing the calling test.
    bj::object json() const { return json::parse(body).value().as_object(); }
    std::string header(std::string_view name) const {
        // HTTP header names compare without regard to ASCII case. A missing header gives an empty
        // string.
        for (const auto& [n, v] : headers)
            if (equalsIgnoringASCIICase(n, name)) return v;
        return {};
    }
};

// A chunk frame without its per-answer "id" and "created", keys sorted, for exact comparison.
std::string canonical(std::string_view text) {
    auto v = json::parse(text);
    // Text that is not JSON yields a marked string, so a mismatch shows the raw text instead of
    // throwing.
    if (!v) return "not JSON: " + std::string(text);
    if (auto* o = v->if_object()) {
        // id and created differ per answer; only the top-level members are removed.
        o->erase("id");
        o->erase("created");
    }
    return json::write(*v, json::Style::sorted);
}

std::vector<std::string> canonicalFrames(const std::vector<std::string>& frames) {
    std::vector<std::string> out;
    // "[DONE]" is not JSON and is kept as is.
    for (const auto& f : frames) out.push_back(f == "[DONE]" ? f : canonical(f));
    return out;
}

struct ChatPipelineTest : ::testing::Test {
    MockUpstream upstream;
    // Each variable points one provider family's upstream at the mock's origin, so every
    // provider's requests land on the same loopback server.
    test::ScopedEnv openai{"VELMO_UPSTREAM_OPENAI", upstream.origin().c_str()};
    test::ScopedEnv anthropic{"VELMO_UPSTREAM_ANTHROPIC", upstream.origin().c_str()};
    test::ScopedEnv gemini{"VELMO_UPSTREAM_GEMINI_NATIVE", upstream.origin().c_str()};
    test::ScopedEnv together{"VELMO_UPSTREAM_TOGETHER", upstream.origin().c_str()};
    test::ScopedEnv perplexity{"VELMO_UPSTREAM_PERPLEXITY", upstream.origin().c_str()};
    test::ScopedEnv qwen{"VELMO_UPSTREAM_QWEN", upstream.origin().c_str()};

    // Shared with the RequestAccounting of each context, so a test reads what all its runs
    // recorded.
    std::shared_ptr<core::UsageMeter> meter = std::make_shared<core::UsageMeter>();
    std::shared_ptr<core::RequestLogStore> log = std::make_shared<core::RequestLogStore>();
    std::shared_ptr<std::vector<std::chrono::nanoseconds>> waits =
        std::make_shared<std::vector<std::chrono::nanoseconds>>();
    // Providers listed here get no key from the context's key lookup.
    std::set<core::ProviderID> keyless;

    static void SetUpTestSuite() {
        // The transport's own waits between buffered tries (4 s, 8 s) are skipped.
        providers::StreamingService::shared().setRetrySleep(
            [](std::chrono::nanoseconds) -> asio::awaitable<void> { co_return; });
    }

    ChatContext context(RequestRouter::ChainMap chains = {}) {
        ChatContext c{RequestRouter(core::ModelCatalogData::all(), {}, {}, std::move(chains)),
                      [this](core::ProviderID p) -> std::optional<std::string> {
                          // No key for a `keyless` provider. Any other gets "sk-test-" plus its
                          // raw id, e.g. "sk-test-openai" in the Bearer header checked below.
                          if (keyless.contains(p)) return std::nullopt;
                          return "sk-test-" + std::string(core::rawValue(p));
                      },
                      RequestAccounting(meter, log), RetryPolicy{3, 0.5, 8.0}};
        // Fixing the random factor at 1.0 makes every jittered wait deterministic.
        c.retryTiming.random = [] { return 1.0; };  // every wait at its cap
        // Captured by value as a shared_ptr, so the lambda stays valid after the context is moved
        // into a route. Waits are recorded and finish at once.
        c.retryTiming.sleep = [w = waits](std::chrono::nanoseconds d) -> asio::awaitable<void> {
            w->push_back(d);
            co_return;
        };
        return c;
    }

    ChatCompletionsRoute route(RequestRouter::ChainMap chains = {}) {
        return ChatCompletionsRoute(context(std::move(chains)));
    }

    static Answer run(const ChatCompletionsRoute& chat, std::string body,
                      std::optional<core::APIKeyRecord> key = std::nullopt,
                      std::optional<std::size_t> failAfter = std::nullopt) {
        asio::io_context io;
        Answer a;
        RouteRequest request;
        request.method = HTTPMethod::fromText("POST");
        request.uri = "/v1/chat/completions";
        request.body = std::move(body);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // `request` and `key` are locals of run(), which outlives the coroutine since
                // io.run() returns only after it.
                RouteResult r = co_await chat.handle(request, key);
                a.status = r.status.code;
                a.headers = r.headers;
                // A complete answer has no body to stream, so there are no frames or writes.
                if (r.kind == RouteResult::Kind::complete) {
                    a.body = r.body;
                    co_return;
                }
                a.streamed = true;
                // The writer lives in the coroutine frame, so its parts are read before the frame
                // ends.
                RecordingWriter writer;
                writer.failAfter = failAfter;
                try {
                    co_await r.streamBody(writer);
                } catch (...) {
                    // A failed client write ends up here and marks routineFailed, as a
                    // connection's routine would be ended.
                    a.routineFailed = true;
                }
                a.writes = writer.writes;
                for (const auto& part : writer.parts) {
                    EXPECT_TRUE(part.starts_with("data: ") && part.ends_with("\n\n")) << part;
                    // Drops "data: " (6 characters) and "\n\n" (2).
                    a.frames.push_back(part.substr(6, part.size() - 8));
                }
            },
            asio::detached);
        io.run();
        return a;
    }

    std::vector<core::RequestLogEntry> entries() const { return log->entries(); }
};

std::string sse(std::initializer_list<std::string_view> dataLines) {
    std::string s;
    for (auto d : dataLines) s += "data: " + std::string(d) + "\n\n";
    return s;
}

std::string streamRequest(std::string_view model, bool includeUsage = false) {
    std::string body = R"({"model":")" + std::string(model) +
                       R"(","stream":true,"messages":[{"role":"user","content":"Say hi please"}])";
    if (includeUsage) body += R"(,"stream_options":{"include_usage":true})";
    return body + "}";
}

std::string plainRequest(std::string_view model) {
    return R"({"model":")" + std::string(model) +
           R"(","messages":[{"role":"user","content":"Say hi please"}]})";
}

// ---------------------------------------------------------------------------------------------
// Stream relay: each provider family reaches the client as the exact chunk sequence.

TEST_F(ChatPipelineTest, AnthropicStreamIsRelayedAsOpenAIChunksAndAccounted) {
    upstream.enqueue(MockResponse::sse(
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":2}}})"
        "\n\n"
        "event: content_block_start\n"
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
        "\n\n"
        "event: content_block_delta\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi/there"}})"
        "\n\n"
        "event: message_delta\n"
        R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"
        "\n\n"
        "event: message_stop\n"
        R"(data: {"type":"message_stop"})"
        "\n\n",
        40));
    // With include_usage on, the usage chunk is relayed before "[DONE]".
    const Answer a = run(route(), streamRequest("anthropic/claude-haiku-4-5-20251001", true));

    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.streamed);
    // The "\/" escape is valid JSON, and canonical re-parses both sides, so escaping never affects
    // the comparison.
    const std::string m =
        R"("model":"anthropic\/claude-haiku-4-5-20251001","object":"chat.completion.chunk")";
    // The expected sequence is the role chunk, the text, "stop" from end_turn, the usage chunk and
    // "[DONE]". prompt_tokens 12 is input 10 plus cache_read 2, cached_tokens is 2, and the total
    // is 12 + 3 = 15.
    EXPECT_EQ(
        canonicalFrames(a.frames),
        (std::vector<std::string>{
            canonical(
                R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}],)" +
                m + "}"),
            canonical(R"({"choices":[{"delta":{"content":"Hi\/there"},"finish_reason":null,"index":0}],)" +
                      m + "}"),
            canonical(R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}],)" + m + "}"),
            canonical(
                R"({"choices":[],)" + m +
                R"(,"usage":{"completion_tokens":3,"prompt_tokens":12,"prompt_tokens_details":{"cached_tokens":2},"total_tokens":15}})"),
            "[DONE]"}));

    const auto sent = upstream.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Anthropic's endpoint with its x-api-key header, always requested streamed for a stream
    // answer.
    EXPECT_EQ(sent[0].target, "/v1/messages");
    EXPECT_EQ(sent[0].header("x-api-key"), "sk-test-anthropic");
    EXPECT_EQ(json::parse(sent[0].body)->as_object().at("stream"), true);

    const auto records = meter->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, 200);
    EXPECT_TRUE(records[0].streamed);
    // The recorded usage matches the relayed one: 12 prompt and 3 completion tokens.
    EXPECT_EQ(records[0].usage, (core::TokenUsage{12, 3, std::nullopt}));
    EXPECT_FALSE(records[0].usageEstimated);
    ASSERT_TRUE(records[0].estimatedCost);
    // 12 prompt tokens at 1.0 and 3 completion tokens at 5.0 per million: (12 + 15) / 1e6 =
    // 2.7e-5.
    EXPECT_DOUBLE_EQ(*records[0].estimatedCost, (12 * 1.0 + 3 * 5.0) / 1e6);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].upstreamTTFB.has_value());
    // The log keeps the relayed text, with its slash unescaped.
    EXPECT_EQ(logged[0].responseBody, "Hi/there");
    // The stream's accounting has ended, so no stream is left counted as active.
    EXPECT_EQ(meter->activeStreams(), 0);
}

// A burst of upstream events is relayed in few writes, every frame complete and in order; a lone
// event is written while the upstream stays open, without waiting for more.
TEST_F(ChatPipelineTest, BurstOfEventsIsBatchedInOrderAndALoneEventIsNotHeldBack) {
    // Enough events to arrive over several upstream reads, so batching can be seen.
    constexpr int kDeltas = 2000;
    std::string body =
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"usage":{"input_tokens":1}}})"
        "\n\n";
    // Each delta's text is "t", its index and a newline (escaped as \n in the JSON): delta 7
    // carries "t7" and a newline.
    for (int i = 0; i < kDeltas; ++i)
        body += R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"t)" +
                std::to_string(i) + "\\n\"}}\n\n";
    body += R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"
            "\n\n"
            R"(data: {"type":"message_stop"})"
            "\n\n";
    upstream.enqueue(MockResponse::sse(body));
    const Answer a = run(route(), streamRequest("anthropic/claude-haiku-4-5-20251001"));

    // No include_usage, so 2000 deltas plus role, finish and "[DONE]" make 2003 frames.
    ASSERT_EQ(a.frames.size(), kDeltas + 3u);  // role, the deltas, finish, [DONE]
    for (int i = 0; i < kDeltas; ++i) {
        // frames[0] is the role chunk, so delta i sits at i + 1.
        const auto chunk = json::parse(a.frames[i + 1]);
        ASSERT_TRUE(chunk) << a.frames[i + 1];
        ASSERT_EQ(chunk->at("choices").at(0).at("delta").at("content").as_string(),
                  "t" + std::to_string(i) + "\n");
    }
    // The finish chunk sits at index 2001, just before "[DONE]".
    EXPECT_EQ(json::parse(a.frames[kDeltas + 1])->at("choices").at(0).at("finish_reason"), "stop");
    EXPECT_EQ(a.frames.back(), "[DONE]");
    // The events arrive in a few reads of the upstream, and the relay writes at most once per read
    // it waited for, plus the 64 KiB cap.
    EXPECT_LT(a.writes, a.frames.size() / 10);

    // One event, then the upstream holds the stream open: the client gets its chunk meanwhile.
    MockResponse lone = MockResponse::sse(sse({R"({"choices":[{"index":0,"delta":{"content":"alone"}}]})"}));
    // The upstream keeps the connection open after its one event, so run() would never return. The
    // run below is assembled by hand instead.
    lone.end = MockResponse::End::hold;
    upstream.enqueue(lone);
    RecordingWriter writer;
    bool seen = false;
    asio::io_context io;
    asio::cancellation_signal cancel;
    RouteRequest request;
    request.method = HTTPMethod::fromText("POST");
    request.uri = "/v1/chat/completions";
    request.body = streamRequest("openai/gpt-5.5");
    // The route lives in this frame, which outlasts the spawned coroutine.
    const ChatCompletionsRoute chat = route();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            RouteResult r = co_await chat.handle(request, std::nullopt);
            // A complete result has no streamBody to call.
            if (r.streamBody) co_await r.streamBody(writer);
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // Waits (with a generous bound, so a regression fails instead of hanging) for the frames the
    // held stream has produced so far, then leaves like a client.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    // finished() is always false: polling ends only when ready() holds, either by seeing the
    // frames or at the 30 s bound.
    runCancellingWhen(
        io, cancel, [] { return false; },
        [&] {
            // Two parts are the role chunk and the chunk carrying "alone".
            seen = writer.parts.size() >= 2;
            return seen || std::chrono::steady_clock::now() > giveUp;
        });
    ASSERT_TRUE(seen);
    // Exactly two: nothing else was written while the upstream held the stream.
    EXPECT_EQ(writer.parts.size(), 2u);
    EXPECT_NE(writer.parts[1].find("alone"), std::string::npos);
    // Cancelling the handler closed the upstream connection.
    EXPECT_TRUE(upstream.waitForDisconnects(1));
    EXPECT_EQ(meter->activeStreams(), 0);
}

TEST_F(ChatPipelineTest, GeminiStreamGetsClosingFramesAndItsLastUsage) {
    upstream.enqueue(MockResponse::sse(sse({
        R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
        R"({"candidates":[{"content":{"parts":[{"text":"lo"}]}}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})",
    })));
    // No include_usage, so the usage from usageMetadata is recorded but no usage frame is relayed.
    const Answer a = run(route(), streamRequest("gemini/gemini-2.5-flash"));

    ASSERT_EQ(a.status, 200);
    const std::string m = R"("model":"gemini\/gemini-2.5-flash","object":"chat.completion.chunk")";
    EXPECT_EQ(
        canonicalFrames(a.frames),
        (std::vector<std::string>{
            canonical(
                R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}],)" +
                m + "}"),
            canonical(R"({"choices":[{"delta":{"content":"Hel"},"finish_reason":null,"index":0}],)" + m +
                      "}"),
            canonical(R"({"choices":[{"delta":{"content":"lo"},"finish_reason":null,"index":0}],)" + m + "}"),
            canonical(R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}],)" + m + "}"),
            "[DONE]"}));
    // Gemini's native streaming endpoint, with the model id stripped of its namespace.
    EXPECT_EQ(upstream.requests().at(0).target,
              "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");

    const auto records = meter->records();
    ASSERT_EQ(records.size(), 1u);
    // The relay records the last usageMetadata seen: 4 prompt and 2 completion tokens.
    EXPECT_EQ(records[0].usage, (core::TokenUsage{4, 2, std::nullopt}));
    EXPECT_FALSE(records[0].usageEstimated);
    // The log joins the relayed texts: "Hel" + "lo".
    EXPECT_EQ(entries().at(0).responseBody, "Hello");
}

TEST_F(ChatPipelineTest, CompatStreamGetsRoleFinishAndUsageFramesItLacks) {
    // No role in the first delta, a finish reason only in a chunk the normaliser drops, no usage:
    // the relay adds the role chunk, the finish chunk with the dropped reason and the estimate.
    upstream.enqueue(MockResponse::sse(sse({
        R"({"id":"up-1","object":"chat.completion.chunk","created":1,"model":"gpt-5.5","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})",
        "not json: keep-alive",
        R"({"id":"up-1","object":"something.else","choices":[{"index":0,"delta":{},"finish_reason":"length"}]})",
        "[DONE]",
    })));
    // The estimate is sent because include_usage is on and the upstream sent no usage.
    const Answer a = run(route(), streamRequest("openai/gpt-5.5", true));

    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(a.frames.size(), 5u);
    EXPECT_EQ(
        canonical(a.frames[0]),
        canonical(
            R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}],"model":"openai\/gpt-5.5","object":"chat.completion.chunk"})"));
    // The upstream's own chunk keeps its id; the model is the namespaced id.
    const auto relayed = json::parse(a.frames[1])->as_object();
    // The upstream's own id survives, while the chunks the relay adds get ids of their own, which
    // canonical removes.
    EXPECT_EQ(relayed.at("id"), "up-1");
    EXPECT_EQ(relayed.at("model"), "openai/gpt-5.5");
    // The finish chunk takes "length" from the chunk whose object was not "chat.completion.chunk".
    EXPECT_EQ(
        canonical(a.frames[2]),
        canonical(
            R"({"choices":[{"delta":{},"finish_reason":"length","index":0}],"model":"openai\/gpt-5.5","object":"chat.completion.chunk"})"));
    // "Say hi please" (13 characters) and "Hi" (2): 3 and 1 tokens.
    EXPECT_EQ(
        canonical(a.frames[3]),
        canonical(
            R"({"choices":[],"model":"openai\/gpt-5.5","object":"chat.completion.chunk","usage":{"completion_tokens":1,"prompt_tokens":3,"total_tokens":4,"x_velmo":{"usage_estimated":true}}})"));
    EXPECT_EQ(a.frames[4], "[DONE]");

    const auto upstreamBody = json::parse(upstream.requests().at(0).body)->as_object();
    EXPECT_EQ(upstreamBody.at("stream"), true);
    // OpenAI-compatible providers get the key as a Bearer token.
    EXPECT_EQ(upstream.requests().at(0).header("Authorization"), "Bearer sk-test-openai");

    const auto records = meter->records();
    ASSERT_EQ(records.size(), 1u);
    // The recorded usage is the estimate, flagged as estimated.
    EXPECT_EQ(records[0].usage, (core::TokenUsage{3, 1, std::nullopt}));
    EXPECT_TRUE(records[0].usageEstimated);
}

TEST_F(ChatPipelineTest, CompatUsageOnlyChunkIsRelayedOnceOrRecordedSilently) {
    const std::string body = sse({
        R"({"id":"u","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})",
        R"({"id":"u","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":7,"completion_tokens":1,"total_tokens":8}})",
    });
    // The same upstream body is used with and without include_usage.
    for (bool includeUsage : {true, false}) {
        SCOPED_TRACE(includeUsage);
        upstream.enqueue(MockResponse::sse(body));
        // The meter accumulates across the loop, so the count is compared to its value before this
        // run.
        const std::size_t before = meter->records().size();
        const Answer a = run(route(), streamRequest("openai/gpt-5.5", includeUsage));
        // The relayed usage chunk is not followed by a second one; without include_usage nothing
        // of it is sent, but its usage is recorded all the same.
        ASSERT_EQ(a.frames.size(), includeUsage ? 3u : 2u);
        if (includeUsage) {
            EXPECT_TRUE(json::parse(a.frames[1])->as_object().contains("usage"));
        }
        EXPECT_EQ(a.frames.back(), "[DONE]");
        const auto records = meter->records();
        ASSERT_EQ(records.size(), before + 1);
        // Recorded from the upstream's usage-only chunk (7 prompt, 1 completion) in both cases,
        // never estimated.
        EXPECT_EQ(records.back().usage, (core::TokenUsage{7, 1, std::nullopt}));
        EXPECT_FALSE(records.back().usageEstimated);
    }
}

// An upstream that ends before any event still commits a 200 stream; each family closes it its own way.
TEST_F(ChatPipelineTest, EmptyUpstreamStreamIsClosedPerFamily) {
    struct Case {
        const char* model;
        std::vector<std::string> frames;  // canonical, "[DONE]" as is
        core::TokenUsage usage;
        bool estimated;
    };
    // Builds the canonical form of a chunk from its choices (and usage) and the model.
    auto chunk = [](std::string_view model, std::string_view rest) {
        return canonical("{" + std::string(rest) + R"(,"model":")" + std::string(model) +
                         R"(","object":"chat.completion.chunk"})");
    };
    const std::string role =
        R"("choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}])";
    const std::string stop = R"("choices":[{"delta":{},"finish_reason":"stop","index":0}])";
    // Anthropic sends only "[DONE]" and records 0/0. Gemini adds the stop chunk and a 0/0 estimate
    // but no role chunk. The OpenAI-compatible family adds the role, the stop and an estimate of
    // 3/1, which is recorded as estimated.
    const std::vector<Case> cases = {
        {"anthropic/claude-haiku-4-5-20251001", {"[DONE]"}, {0, 0, std::nullopt}, false},
        {"gemini/gemini-2.5-flash",
         {chunk("gemini/gemini-2.5-flash", stop),
          chunk(
              "gemini/gemini-2.5-flash",
              R"("choices":[],"usage":{"completion_tokens":0,"prompt_tokens":0,"total_tokens":0,"x_velmo":{"usage_estimated":true}})"),
          "[DONE]"},
         {0, 0, std::nullopt},
         false},
        {"openai/gpt-5.5",
         {chunk("openai/gpt-5.5", role), chunk("openai/gpt-5.5", stop),
          chunk(
              "openai/gpt-5.5",
              R"("choices":[],"usage":{"completion_tokens":1,"prompt_tokens":3,"total_tokens":4,"x_velmo":{"usage_estimated":true}})"),
          "[DONE]"},
         {3, 1, std::nullopt},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // An empty body: the upstream answers 200 and closes without any event.
        upstream.enqueue(MockResponse::sse(""));
        const std::size_t before = meter->records().size();
        const Answer a = run(route(), streamRequest(c.model, true));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(canonicalFrames(a.frames), c.frames);
        const auto records = meter->records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().status, 200);
        EXPECT_EQ(records.back().usage, c.usage);
        // The Gemini stream's own estimate is sent to the client but never recorded: the relay
        // records the upstream's last usage metadata, and there was none.
        EXPECT_EQ(records.back().usageEstimated, c.estimated);
        // Only the estimated case costs anything: 3 prompt tokens at 5.0 and 1 completion token at
        // 30.0 per million, (15 + 30) / 1e6 = 4.5e-5.
        EXPECT_EQ(records.back().estimatedCost, 0.0 + (c.estimated ? (3 * 5.0 + 1 * 30.0) / 1e6 : 0.0));
    }
}

TEST_F(ChatPipelineTest, AnthropicErrorEventIsRelayedAndTheAnswerStillCounts) {
    upstream.enqueue(MockResponse::sse(
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"usage":{"input_tokens":4}}})"
        "\n\n"
        "event: error\n"
        R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"
        "\n\n"));
    const Answer a = run(route(), streamRequest("anthropic/claude-haiku-4-5-20251001"));

    // The role chunk from message_start, the error frame and "[DONE]".
    ASSERT_EQ(a.frames.size(), 3u);
    const auto error = json::parse(a.frames[1])->as_object().at("error").as_object();
    EXPECT_EQ(error.at("message"), "Overloaded");
    // The upstream's error type becomes the error code of the relayed frame.
    EXPECT_EQ(error.at("code"), "overloaded_error");
    EXPECT_EQ(a.frames[2], "[DONE]");
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].status, 200);
    // Logged as 200 with the 4 input tokens from message_start and no output.
    EXPECT_EQ(entries()[0].usage, (core::TokenUsage{4, 0, std::nullopt}));
}

// ---------------------------------------------------------------------------------------------
// Retries before the first event, and the fallback chain.

TEST_F(ChatPipelineTest, RateLimitBeforeTheFirstEventIsRetriedAfterAJitteredWait) {
    // The 429 comes before any event, so the stream is not yet committed and can be retried.
    upstream.enqueue(MockResponse::rateLimited());
    upstream.enqueue(MockResponse::sse(sse(
        {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"})));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.frames.back(), "[DONE]");
    EXPECT_EQ(upstream.requestCount(), 2u);
    // One wait, at its 500 ms cap since the random factor is 1.0.
    EXPECT_EQ(*waits, (std::vector<std::chrono::nanoseconds>{500ms}));
    ASSERT_EQ(meter->records().size(), 1u);
    EXPECT_EQ(meter->records()[0].status, 200);
    // The time to first byte includes the failed try.
    EXPECT_TRUE(entries().at(0).upstreamTTFB.has_value());
}

TEST_F(ChatPipelineTest, ServerErrorsExhaustTheTriesWithGrowingCaps) {
    // One 503 per try, so every try of the policy fails.
    for (int i = 0; i < 3; ++i) upstream.enqueue(MockResponse::json(503, R"({"error":{"message":"busy"}})"));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    // All three tries failed before a first event, so the client gets a 502 JSON error, not a
    // stream.
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_error");
    EXPECT_EQ(upstream.requestCount(), 3u);
    // Two waits for three tries, since none follows the last: 500 ms, then 1000 ms.
    EXPECT_EQ(*waits, (std::vector<std::chrono::nanoseconds>{500ms, 1000ms}));
    // A streaming attempt that never committed leaves no record.
    EXPECT_TRUE(meter->records().empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(ChatPipelineTest, FailureOnTheFirstTargetFallsBackToTheSecond) {
    // Anything sent to the OpenAI chat endpoint fails with 500; anything else (the Anthropic call)
    // gets a whole Anthropic answer.
    upstream.setHandler([](const test::MockRequest& r) {
        if (r.target == "/v1/chat/completions")
            return MockResponse::json(500, R"({"error":{"message":"down"}})");
        return MockResponse::json(
            200,
            R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"from claude"}],"stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":2}})");
    });
    const Answer a =
        run(route({{"openai/gpt-5.5", {"unknown-model", "anthropic/claude-haiku-4-5-20251001"}}}),
            plainRequest("gpt-5.5"));

    ASSERT_EQ(a.status, 200);
    const auto body = a.json();
    EXPECT_EQ(body.at("model"), "anthropic/claude-haiku-4-5-20251001");
    // The Anthropic answer's own id ("msg_1") is not kept; the client gets a "chatcmpl-" id.
    EXPECT_TRUE(std::string(body.at("id").as_string()).starts_with("chatcmpl-"));
    EXPECT_EQ(body.at("choices").at(0).at("message").at("content"), "from claude");
    // Three buffered tries at the first target (the transport's own retry), then the second target.
    EXPECT_EQ(upstream.requestCount(), 4u);

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].namespacedModelID, "openai/gpt-5.5");
    // The upstream's 500 is recorded as 502, with an empty response body.
    EXPECT_EQ(logged[0].status, 502);
    EXPECT_EQ(logged[0].responseBody, "");
    EXPECT_EQ(logged[1].namespacedModelID, "anthropic/claude-haiku-4-5-20251001");
    EXPECT_EQ(logged[1].status, 200);
    EXPECT_EQ(logged[1].usage, (core::TokenUsage{5, 2, std::nullopt}));
    EXPECT_FALSE(logged[1].streamed);
    // A whole answer records no time to first byte.
    EXPECT_FALSE(logged[1].upstreamTTFB.has_value());
}

TEST_F(ChatPipelineTest, BadRequestEndsTheRequestAtOnceDespiteAChain) {
    // A 400 is the client's fault, so neither a retry nor the chain's next target runs.
    upstream.enqueue(MockResponse::json(400, R"({"error":{"message":"bad temperature"}})"));
    const Answer a = run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}),
                         streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("type"), "invalid_request_error");
    EXPECT_EQ(upstream.requestCount(), 1u);
    // No retry wait was taken.
    EXPECT_TRUE(waits->empty());
}

// Refusals before any upstream work: never sent, never recorded; only a missing key moves on.
TEST_F(ChatPipelineTest, AttemptRefusalsAndMissingKeys) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"tools unsupported",
         R"({"model":"perplexity/sonar","messages":[{"role":"user","content":"x"}],"tools":[{"type":"function","function":{"name":"f"}}]})",
         400, "Perplexity rejected the request: `perplexity/sonar` does not support tools/function calling"},
        {"no vision",
         R"({"model":"openai/gpt-4","messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}]})",
         400, "OpenAI rejected the request: `openai/gpt-4` does not accept image input"},
        {"remote image for gemini",
         R"({"model":"gemini/gemini-2.5-flash","messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://example.com/a.png"}}]}]})",
         400,
         "Google Gemini rejected the request: Gemini requires images as base64 data URIs \u2014 remote image "
         "URLs are not fetched by the router"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Chains are set for the refused models, so these tests also show that a refusal does not
        // move on to the next target.
        const Answer a = run(route({{"openai/gpt-4", {"anthropic/claude-haiku-4-5-20251001"}},
                                    {"perplexity/sonar", {"openai/gpt-5.5"}}}),
                             c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.json().at("error").at("message"), c.message);
    }
    // None of the refusals reached the upstream or the log.
    EXPECT_EQ(upstream.requestCount(), 0u);
    EXPECT_TRUE(entries().empty());

    // A missing key moves on to the next target; with no further target it is answered.
    keyless = {core::ProviderID::openai};
    upstream.enqueue(
        MockResponse::json(200, R"({"id":"msg","content":[{"type":"text","text":"ok"}],"usage":{}})"));
    EXPECT_EQ(
        run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}), plainRequest("gpt-5.5"))
            .status,
        200);
    // Without a chain the missing key itself is the answer: a 401.
    const Answer missing = run(route(), plainRequest("gpt-5.5"));
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json().at("error").at("code"), "missing_provider_key");
}

TEST_F(ChatPipelineTest, AVaultThatCannotBeReadIsAnsweredAsSuchNotAsAMissingKey) {
    // The user must be sent to the vault, not asked to add a key that may well be stored; no other
    // target is tried, since every key comes from the same vault.
    ChatContext context = this->context({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}});
    // Every provider answers with the same vault error, so no target of the chain can do better.
    context.providerKey = [](core::ProviderID) -> ChatContext::ProviderKeyAnswer {
        return core::SecureKeyStore::VaultError{core::SecureKeyStore::VaultError::Kind::corrupted, {}, {}};
    };
    const ChatCompletionsRoute chat(std::move(context));
    const Answer a = run(chat, plainRequest("gpt-5.5"));
    // A 500 api_error with code vault_unreadable, not the 401 of a missing key.
    EXPECT_EQ(a.status, 500);
    const auto error = a.json().at("error");
    EXPECT_EQ(error.at("type"), "api_error");
    EXPECT_EQ(error.at("code"), "vault_unreadable");
    const std::string message(error.at("message").as_string());
    EXPECT_NE(message.find("key vault (vault.vl"), std::string::npos) << message;
    EXPECT_NE(message.find("The key vault is damaged or belongs to another machine."), std::string::npos);
    // Nothing was sent, though the chain named a second target.
    EXPECT_EQ(upstream.requestCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Failures after the commit, and clients that go away.

TEST_F(ChatPipelineTest, UpstreamFailureAfterTheFirstEventBecomesAnErrorFrame) {
    MockResponse r = MockResponse::sse(
        sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"partial"}}]})"}));
    // The upstream resets the connection after its one event.
    r.end = MockResponse::End::reset;
    upstream.enqueue(r);
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));

    // The head was already committed as 200, so the failure can only go into the stream. The body
    // still ends normally.
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.routineFailed);
    // The upstream chunk carries the role, so no role chunk is added: "partial", the error frame,
    // "[DONE]".
    ASSERT_EQ(a.frames.size(), 3u);
    EXPECT_EQ(json::parse(a.frames[0])->at("choices").at(0).at("delta").at("content"), "partial");
    const auto error = json::parse(a.frames[1])->as_object().at("error").as_object();
    EXPECT_EQ(error.at("type"), "api_error");
    EXPECT_EQ(error.at("code"), "upstream_unreachable");
    EXPECT_FALSE(error.contains("param"));
    EXPECT_EQ(a.frames[2], "[DONE]");
    EXPECT_EQ(upstream.requestCount(), 1u);  // nothing is retried after the commit

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    // Recorded as a streamed 502 with no time to first byte and an empty response body, although
    // "partial" reached the client.
    EXPECT_EQ(logged[0].status, 502);
    EXPECT_TRUE(logged[0].streamed);
    EXPECT_FALSE(logged[0].upstreamTTFB.has_value());
    EXPECT_EQ(logged[0].responseBody, "");
    EXPECT_EQ(logged[0].usage, (core::TokenUsage{0, 0, std::nullopt}));
    EXPECT_EQ(meter->records().at(0).status, 502);
    EXPECT_EQ(meter->activeStreams(), 0);
}

// A Gemini error object in the middle of a stream is a failure: the client gets the chunks so far,
// the error frame and "[DONE]", and the answer is recorded with the error's status, not as "stop".
TEST_F(ChatPipelineTest, GeminiErrorInsideTheStreamEndsItAsAFailure) {
    upstream.enqueue(MockResponse::sse(sse({
        R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
        R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})",
        R"({"candidates":[{"content":{"parts":[{"text":"never relayed"}]}}]})",
    })));
    const Answer a = run(route(), streamRequest("gemini/gemini-2.5-flash", true));

    ASSERT_EQ(a.status, 200);
    // The role chunk, "Hel", the error frame and "[DONE]". The third upstream event is never
    // relayed.
    ASSERT_EQ(a.frames.size(), 4u);
    EXPECT_EQ(json::parse(a.frames[1])->at("choices").at(0).at("delta").at("content"), "Hel");
    const auto error = json::parse(a.frames[2])->as_object().at("error").as_object();
    // The message carries the HTTP code from the error object's "code".
    EXPECT_EQ(error.at("message"), "Google Gemini upstream error (HTTP 503).");
    EXPECT_EQ(error.at("code"), "upstream_error");
    EXPECT_EQ(a.frames[3], "[DONE]");
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].status, 502);
    // The log keeps the same message as the error frame.
    EXPECT_EQ(logged[0].errorMessage, "Google Gemini upstream error (HTTP 503).");
    EXPECT_EQ(meter->records().at(0).status, 502);
}

// A 200 that is no event stream (a captive portal's page, say) fails before the commit: the client
// gets an error answer, not an empty success.
TEST_F(ChatPipelineTest, StreamedAnswerThatIsNoEventStreamIsAnInvalidUpstreamAnswer) {
    upstream.enqueue(
        MockResponse::json(200, "<html><body>Sign in</body></html>").withHeader("Content-Type", "text/html"));
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"));
    // Refused before the commit, so the client gets a whole 502 JSON error and no stream.
    EXPECT_EQ(a.status, 502);
    EXPECT_FALSE(a.streamed);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
    // Not retried.
    EXPECT_EQ(upstream.requestCount(), 1u);
}

// An endless upstream stream, one event at a time.
MockResponse endlessStream() {
    MockResponse r = MockResponse::sse("");
    // The pieces are cleared, so the generator alone supplies the data.
    r.pieces.clear();
    // Never returns nullopt, so only a closed connection ends the stream. The 2 ms sleep paces it.
    r.generator = [](std::size_t) -> std::optional<std::string> {
        std::this_thread::sleep_for(2ms);
        return std::string(R"(data: {"choices":[{"index":0,"delta":{"content":"more"}}]})"
                           "\n\n");
    };
    return r;
}

TEST_F(ChatPipelineTest, FailedClientWriteEndsTheUpstreamTransferWithoutRecords) {
    upstream.enqueue(endlessStream());
    // The writer fails once it has taken two frames.
    const Answer a = run(route(), streamRequest("openai/gpt-5.5"), std::nullopt, 2);

    // The writer's broken_pipe ended the stream body, as a closed connection would.
    EXPECT_TRUE(a.routineFailed);
    EXPECT_EQ(a.frames.size(), 2u);
    // The gateway closed the upstream connection of the endless stream.
    EXPECT_TRUE(upstream.waitForDisconnects(1));
    // A client that went away while writing leaves no record, log entry or active stream.
    EXPECT_TRUE(meter->records().empty());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(meter->activeStreams(), 0);
}

// Runs handle() with a cancellation slot and cancels it once `cancelWhen` holds.
Answer runCancelled(const ChatCompletionsRoute& chat, std::string body, std::function<bool()> cancelWhen) {
    asio::io_context io;
    asio::cancellation_signal signal;
    Answer a;
    RouteRequest request;
    request.method = HTTPMethod::fromText("POST");
    request.uri = "/v1/chat/completions";
    request.body = std::move(body);
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Only the head is awaited. No stream body is run, so there are no frames.
            RouteResult r = co_await chat.handle(request, std::nullopt);
            a.status = r.status.code;
            a.streamed = r.kind == RouteResult::Kind::stream;
            // `done` tells the poller that handle() has returned, so it stops without cancelling.
            done = true;
        },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    // The handler is cancelled once `cancelWhen` holds, unless it has already returned.
    runCancellingWhen(
        io, signal, [&] { return done; }, std::move(cancelWhen));
    return a;
}

TEST_F(ChatPipelineTest, CancelledRequestStopsTheUpstreamAndStartsNoRetry) {
    // Waiting for the first event: the transfer ends at once and the request is not retried.
    MockResponse silent = MockResponse::sse("");
    // No bytes at all, and `hold` keeps the connection open: the gateway waits for a first event
    // that never comes.
    silent.pieces.clear();
    silent.end = MockResponse::End::hold;
    upstream.enqueue(silent);
    Answer a =
        runCancelled(route(), streamRequest("openai/gpt-5.5"), [&] { return upstream.requestCount() == 1; });
    // A cancelled request answers 499.
    EXPECT_EQ(a.status, 499);
    EXPECT_TRUE(upstream.waitForDisconnects(1));

    // Waiting between tries: the wait is cut short and no further try starts.
    upstream.enqueue(MockResponse::json(503, "{}"));
    ChatContext slowContext = context();
    std::atomic<bool> sleeping{false};
    slowContext.retryTiming.sleep = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
        // A one-hour timer stands in for the retry wait, so the wait can only end by cancellation.
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
        // Set before the wait starts, so the poller cancels only once the gateway is actually
        // waiting.
        sleeping = true;
        co_await t.async_wait(asio::use_awaitable);
    };
    const ChatCompletionsRoute slow(std::move(slowContext));
    a = runCancelled(slow, streamRequest("openai/gpt-5.5"), [&] { return sleeping.load(); });
    EXPECT_EQ(a.status, 499);
    // One request from the first part plus the 503: the cut-short wait starts no second try.
    EXPECT_EQ(upstream.requestCount(), 2u);
    // Neither cancelled request left a usage record.
    EXPECT_TRUE(meter->records().empty());
}

// ---------------------------------------------------------------------------------------------
// Whole answers.

TEST_F(ChatPipelineTest, AggregatedAttemptFoldsAStreamIntoOneCompletion) {
    // Out of order on purpose: call index 1 arrives before index 0, and its arguments are split
    // over two chunks, with an empty name in the second. "[DONE]" comes before a last content
    // chunk.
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

    // The client asked for a whole answer, so the stream is folded into one completion.
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    const auto body = a.json();
    EXPECT_EQ(body.at("object"), "chat.completion");
    EXPECT_EQ(body.at("model"), "together/Qwen/Qwen3.5-9B");
    const auto& choice = body.at("choices").at(0).as_object();
    // The upstream said "stop", but an answer with tool calls finishes as "tool_calls".
    EXPECT_EQ(choice.at("finish_reason"), "tool_calls");
    const auto& message = choice.at("message").as_object();
    EXPECT_EQ(message.at("content"), "Let me");
    // The calls are ordered by index, and split arguments are joined: "{\"b\"" + ":1}" gives
    // {"b":1}. The empty name does not replace "second", and " after done" is dropped.
    EXPECT_EQ(
        canonical(json::write(message.at("tool_calls"), json::Style::compact)),
        canonical(
            R"([{"function":{"arguments":"{}","name":"first"},"id":"call_a","type":"function"},)"
            R"({"function":{"arguments":"{\"b\":1}","name":"second"},"id":"call_b","type":"function"}])"));
    // The upstream sent no usage, so it is estimated.
    EXPECT_EQ(body.at("usage").at("x_velmo").at("usage_estimated"), true);

    const auto upstreamBody = json::parse(upstream.requests().at(0).body)->as_object();
    // The upstream call was streamed even though the client did not stream.
    EXPECT_EQ(upstreamBody.at("stream"), true);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0].streamed);
    EXPECT_TRUE(logged[0].usageEstimated);
    // The logged response body keeps the tool calls.
    EXPECT_NE(logged[0].responseBody.text().find("\"tool_calls\""), std::string::npos);
}

TEST_F(ChatPipelineTest, AggregatedAttemptFailureDiscardsWhatArrivedAndIsRecorded) {
    // A rate limit before any event, then a transport failure after some content: both fail the
    // target with a recorded error, the partial text never reaches the client, and the chain's
    // next target answers.
    upstream.enqueue(MockResponse::rateLimited());
    MockResponse cut = MockResponse::sse(sse({R"({"choices":[{"index":0,"delta":{"content":"partial"}}]})"}));
    cut.end = MockResponse::End::reset;
    upstream.enqueue(cut);
    upstream.enqueue(MockResponse::sse(
        sse({R"({"choices":[{"index":0,"delta":{"content":"whole"},"finish_reason":"stop"}]})"})));
    const Answer a =
        run(route({{"together/Qwen/Qwen3.5-9B", {"together/Qwen/Qwen3.5-9B", "together/Qwen/Qwen3.5-9B"}}}),
            plainRequest("together/Qwen/Qwen3.5-9B"));

    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), "whole");
    // The 429 fails its target outright; the aggregated attempt has no retry wait of its own.
    EXPECT_EQ(upstream.requestCount(), 3u);  // one call per target, no retry of its own
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].status, 429);
    // The reset after "partial" is a recorded 502 with an empty body; the partial text was thrown
    // away.
    EXPECT_EQ(logged[1].status, 502);
    EXPECT_EQ(logged[1].responseBody, "");
    EXPECT_EQ(logged[2].status, 200);
    EXPECT_TRUE(waits->empty());
}

// A whole answer folded from a Gemini stream meets a blocked prompt and an in-stream error as the
// buffered attempt meets them: a bad request answered at once, and a recorded failure.
TEST_F(ChatPipelineTest, AggregatedGeminiBlockAndErrorAreFailures) {
    // A blocked prompt in the first event of a stream.
    upstream.enqueue(MockResponse::sse(sse(
        {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},"usageMetadata":{"promptTokenCount":7}})"})));
    Answer a = run(route({{"gemini/gemini-3.1-pro-preview", {"openai/gpt-5.5"}}}),
                   plainRequest("gemini/gemini-3.1-pro-preview"));
    // Answered at once with 400, despite the chain's fallback to openai/gpt-5.5.
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("message"),
              "Google Gemini rejected the request: Gemini blocked the prompt (reason: PROHIBITED_CONTENT)");
    EXPECT_EQ(upstream.requestCount(), 1u);
    // A blocked prompt leaves no usage record.
    EXPECT_TRUE(meter->records().empty());

    // An error object after some text makes the Gemini target fail; the fallback's whole answer
    // comes next.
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
    // The Gemini failure is a 502 with the partial text dropped; the fallback is the 200.
    EXPECT_EQ(logged[0].status, 502);
    EXPECT_EQ(logged[0].responseBody, "");
    EXPECT_EQ(logged[1].status, 200);
}

// DashScope thinks only in streamed answers (a whole call with "enable_thinking": true is refused):
// a whole request with thinking on is streamed upstream and folded, its reasoning kept; one with
// thinking off stays a whole call.
TEST_F(ChatPipelineTest, WholeQwenRequestWithThinkingIsStreamedUpstream) {
    upstream.enqueue(MockResponse::sse(sse({
        R"({"choices":[{"index":0,"delta":{"role":"assistant","reasoning_content":"Two and two..."}}]})",
        R"({"choices":[{"index":0,"delta":{"content":"4"},"finish_reason":"stop"}]})",
        R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":5,"total_tokens":14}})",
        "[DONE]",
    })));
    // reasoning_effort "high" turns thinking on, which DashScope allows only when streamed.
    Answer a = run(
        route(),
        R"({"model":"qwen/qwen3.7-plus","reasoning_effort":"high","messages":[{"role":"user","content":"2+2?"}]})");
    ASSERT_EQ(a.status, 200) << a.body;
    // The client still gets a whole answer, folded from the stream, with the reasoning kept.
    EXPECT_FALSE(a.streamed);
    const auto answer = a.json();
    const auto& message = answer.at("choices").at(0).at("message").as_object();
    EXPECT_EQ(message.at("content"), "4");
    EXPECT_EQ(message.at("reasoning_content"), "Two and two...");
    auto sent = json::parse(upstream.requests().at(0).body)->as_object();
    // Qwen goes through DashScope's OpenAI-compatible path.
    EXPECT_EQ(upstream.requests().at(0).target, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(sent.at("enable_thinking"), true);
    EXPECT_EQ(sent.at("stream"), true);

    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"q","object":"chat.completion","created":5,"model":"qwen3.7-plus","choices":[{"index":0,"message":{"role":"assistant","content":"4"},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":1,"total_tokens":10}})"));
    // No reasoning_effort: thinking stays off, and the call stays whole.
    a = run(route(), plainRequest("qwen/qwen3.7-plus"));
    ASSERT_EQ(a.status, 200) << a.body;
    sent = json::parse(upstream.requests().at(1).body)->as_object();
    EXPECT_EQ(sent.at("enable_thinking"), false);
    EXPECT_EQ(sent.at("stream"), false);
}

TEST_F(ChatPipelineTest, BufferedAnswersAreNormalisedOrRefused) {
    // An OpenAI-compatible answer without usage carries the estimate, and is recorded as estimated.
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"cmpl-up","object":"chat.completion","created":5,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}]})"));
    Answer a = run(route(), plainRequest("openai/gpt-5.5"));
    ASSERT_EQ(a.status, 200);
    auto body = a.json();
    // The upstream's id is kept, and the model is given as the namespaced id.
    EXPECT_EQ(body.at("id"), "cmpl-up");
    EXPECT_EQ(body.at("model"), "openai/gpt-5.5");
    // The estimate for "Say hi please" and "Hello": 3 prompt and 1 completion tokens, 4 in all.
    EXPECT_EQ(
        canonical(json::write(body.at("usage"), json::Style::compact)),
        canonical(
            R"({"completion_tokens":1,"prompt_tokens":3,"total_tokens":4,"x_velmo":{"usage_estimated":true}})"));
    ASSERT_EQ(meter->records().size(), 1u);
    EXPECT_TRUE(meter->records()[0].usageEstimated);
    // A whole answer is asked for whole from an OpenAI-compatible provider.
    EXPECT_EQ(json::parse(upstream.requests().at(0).body)->at("stream"), false);

    // A blocked Gemini prompt is a bad request, answered at once and never recorded.
    upstream.enqueue(MockResponse::json(200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"));
    a = run(route({{"gemini/gemini-2.5-flash", {"openai/gpt-5.5"}}}),
            plainRequest("gemini/gemini-2.5-flash"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("message"),
              "Google Gemini rejected the request: Gemini blocked the prompt (reason: SAFETY)");
    // The count is still 1 from the first answer: the blocked prompt added no record, and the
    // chain's fallback was not tried.
    EXPECT_EQ(meter->records().size(), 1u);

    // An answer that is not a JSON object fails the attempt with a recorded 502.
    upstream.enqueue(MockResponse::json(200, "[]"));
    a = run(route(), plainRequest("openai/gpt-5.5"));
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.json().at("error").at("code"), "upstream_invalid_response");
    // Unlike the blocked prompt, this failure is logged.
    EXPECT_EQ(entries().back().status, 502);
}

// ---------------------------------------------------------------------------------------------
// Tool loops over two turns, from recorded fixtures (tests/data/tool-loops, sources in
// tests/data/provider-rules.md). The mock upstream refuses what the real API refuses, so the second
// turn only succeeds when its body meets the provider's rules.

std::string loopFixture(std::string_view family, std::string_view name) {
    // For example, ("gemini", "turn1.sse") reads tool-loops/gemini/turn1.sse.
    return test::readTestData("tool-loops/" + std::string(family) + "/" + std::string(name));
}

// The members of the first tool call in a stream answer's frames, folded.
bj::object firstToolCall(const Answer& a) {
    // Each delta's first tool call adds its members (except "function") to `call`. A later chunk
    // overwrites an earlier value for the same key, so id and extra_content end up as their last
    // relayed values.
    bj::object call;
    for (const auto& frame : a.frames) {
        if (frame == "[DONE]") continue;
        const auto chunk = json::parse(frame)->as_object();
        const auto* choices = json::objectArrayMember(chunk, "choices");
        // Usage-only chunks have empty choices and are skipped.
        if (!choices || choices->empty()) continue;
        const auto* delta = json::objectMember(choices->front().as_object(), "delta");
        const auto* calls = delta ? json::objectArrayMember(*delta, "tool_calls") : nullptr;
        if (!calls) continue;
        // Only the first element of each delta's tool_calls is read.
        for (const auto& member : calls->front().as_object())
            if (member.key() != "function") call[member.key()] = member.value();
    }
    return call;
}

const bj::array& upstreamMessages(const bj::object& body, std::string_view key) {
    return body.at(key).as_array();
}

std::string anthropicFinalAnswer() {
    // The closing turn of the Anthropic tool loops: one text block, 520 input and 9 output tokens.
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
TEST_F(ChatPipelineTest, AnthropicToolLoopUnderThinkingCarriesTheThinkingBack) {
    // Both turns go through the same route. The next test uses a fresh route and sends no
    // thinking, so what the first turn leaves is kept with the route's context.
    const ChatCompletionsRoute r = route();
    upstream.enqueue(MockResponse::sse(loopFixture("anthropic", "turn1.sse"), 97));
    const Answer first = run(r, loopFixture("anthropic", "turn1.request.json"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(firstToolCall(first).at("id"), "toolu_01T1x1fJ34qAmk2tNTrN7Up6");
    // The first turn went up with budget thinking on, with a budget of 8192.
    EXPECT_EQ(json::parse(upstream.requests().at(0).body)->at("thinking"),
              parseJSON(R"({"type":"enabled","budget_tokens":8192})"));

    upstream.enqueue(MockResponse::sse(anthropicFinalAnswer()));
    const Answer second = run(r, loopFixture("anthropic", "turn2.request.json"));
    ASSERT_EQ(second.status, 200);
    // One upstream request per turn.
    ASSERT_EQ(upstream.requestCount(), 2u);
    ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");

    const auto body = json::parse(upstream.requests().at(1).body)->as_object();
    EXPECT_EQ(body.at("thinking"), parseJSON(R"({"type":"enabled","budget_tokens":8192})"));
    // 12288 with thinking, against 1024 without it in the next test.
    EXPECT_EQ(body.at("max_tokens"), 12288);
    // messages[1] is the assistant turn that made the call.
    const auto& assistant = upstreamMessages(body, "messages").at(1).as_object();
    EXPECT_EQ(assistant.at("role"), "assistant");
    const auto& content = assistant.at("content").as_array();
    // The thinking block goes in front of the tool_use block, exactly as the first answer had it.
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
TEST_F(ChatPipelineTest, AnthropicToolLoopWithUnknownThinkingGoesWithoutIt) {
    upstream.enqueue(MockResponse::sse(anthropicFinalAnswer()));
    std::string request = loopFixture("anthropic", "turn2.request.json");
    // 13 is the length of "stream":true with its quotes; it is replaced by "stream":false.
    request.replace(request.find(R"("stream":true)"), 13, R"("stream":false)");
    // Queued second, for the whole run that comes second in the loop below.
    upstream.enqueue(MockResponse::json(
        200,
        R"({"content":[{"type":"text","text":"14 C and overcast."}],"stop_reason":"end_turn","usage":{"input_tokens":520,"output_tokens":9}})"));
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        // A fresh route each time, so the thinking behind the call's id is not known.
        const Answer a = run(route(), streamed ? loopFixture("anthropic", "turn2.request.json") : request);
        ASSERT_EQ(a.status, 200) << a.body;
        const auto body = json::parse(upstream.requests().back().body)->as_object();
        EXPECT_FALSE(body.contains("thinking"));
        // Without thinking, max_tokens is 1024.
        EXPECT_EQ(body.at("max_tokens"), 1024);
    }
    // Both turns were logged as successes, so going without thinking was accepted.
    EXPECT_EQ(entries().size(), 2u);
    for (const auto& e : entries()) EXPECT_EQ(e.status, 200);
}

// Gemini 3 in a tool loop: the call's thought signature reaches the client as
// extra_content.google.thought_signature and comes back on the function call; a client that drops
// it gets the documented placeholder instead, and both requests validate.
TEST_F(ChatPipelineTest, GeminiThreeToolLoopCarriesTheThoughtSignature) {
    upstream.enqueue(MockResponse::sse(loopFixture("gemini", "turn1.sse")));
    const Answer first = run(route(), loopFixture("gemini", "turn1.request.json"));
    ASSERT_EQ(first.status, 200);
    const bj::object call = firstToolCall(first);
    EXPECT_EQ(call.at("id"), "fc_7a1b2c3d");
    // The thought signature reaches the client inside the call's extra_content.
    EXPECT_EQ(call.at("extra_content"),
              parseJSON(R"({"google":{"thought_signature":"CsQCAdHtim9X2eLy0kQmYvJX0uVx1w"}})"));

    const std::string answer = sse(
        {R"({"candidates":[{"content":{"parts":[{"text":"14 C and overcast."}],"role":"model"},"finishReason":"STOP"}]})"});
    upstream.enqueue(MockResponse::sse(answer));
    // A fresh route: the signature travels back in the client's request, not in the route's state.
    Answer second = run(route(), loopFixture("gemini", "turn2.request.json"));
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");
    auto body = json::parse(upstream.requests().at(1).body)->as_object();
    // The second turn also goes to the streaming endpoint, for the model named in the fixture.
    EXPECT_EQ(upstream.requests().at(1).target,
              "/v1beta/models/gemini-3.6-flash:streamGenerateContent?alt=sse");
    // The call's id and signature go back on the model's function-call part.
    EXPECT_EQ(
        body.at("contents").at(1).at("parts").at(0),
        parseJSON(
            R"({"functionCall":{"name":"get_weather","args":{"city":"Paris"},"id":"fc_7a1b2c3d"},"thoughtSignature":"CsQCAdHtim9X2eLy0kQmYvJX0uVx1w"})"));

    // The same turn from a client that kept no signature.
    auto dropped = json::parse(loopFixture("gemini", "turn2.request.json"))->as_object();
    // Removes the signature from the assistant's first tool call, as a client that dropped it
    // would send.
    dropped.at("messages").at(1).at("tool_calls").at(0).as_object().erase("extra_content");
    upstream.enqueue(MockResponse::sse(answer));
    second = run(route(), json::write(dropped, json::Style::compact));
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");
    // The third upstream request: two earlier ones were made in this test.
    body = json::parse(upstream.requests().at(2).body)->as_object();
    // In place of the missing signature the part gets this placeholder, and the mock upstream
    // accepts it.
    EXPECT_EQ(body.at("contents").at(1).at("parts").at(0).at("thoughtSignature"),
              "skip_thought_signature_validator");
}

// A whole Gemini answer carries the signature on its tool call too.
TEST_F(ChatPipelineTest, WholeGeminiAnswerCarriesTheThoughtSignature) {
    upstream.enqueue(MockResponse::json(
        200,
        R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"get_weather","args":{"city":"Paris"}},"thoughtSignature":"CsQCAdHtim9X"}],"role":"model"},"finishReason":"STOP"}]})"));
    std::string request = loopFixture("gemini", "turn1.request.json");
    // The same 13-character swap makes the first turn a whole request.
    request.replace(request.find(R"("stream":true)"), 13, R"("stream":false)");
    const Answer a = run(route(), request);
    ASSERT_EQ(a.status, 200);
    const auto answer = a.json();
    // The whole answer carries the part's thoughtSignature as
    // extra_content.google.thought_signature.
    EXPECT_EQ(answer.at("choices").at(0).at("message").at("tool_calls").at(0).at("extra_content"),
              parseJSON(R"({"google":{"thought_signature":"CsQCAdHtim9X"}})"));
}

// A Qwen tool loop with thinking on: the second turn goes up streamed with thinking on and without
// the earlier reasoning, whether the client streams it or not.
TEST_F(ChatPipelineTest, QwenToolLoopWithThinking) {
    upstream.enqueue(MockResponse::sse(loopFixture("qwen", "turn1.sse")));
    const Answer first = run(route(), loopFixture("qwen", "turn1.request.json"));
    ASSERT_EQ(first.status, 200);
    // The call id the second turn must send back.
    EXPECT_EQ(firstToolCall(first).at("id"), "call_8f2a4d6b1c3e4f5a9b7c");

    const std::string answer =
        sse({R"({"choices":[{"index":0,"delta":{"content":"14 C and overcast."},"finish_reason":"stop"}]})"});
    std::string whole = loopFixture("qwen", "turn2.request.json");
    // The same second turn as a whole request, with the 13-character "stream":true swapped for
    // "stream":false.
    whole.replace(whole.find(R"("stream":true)"), 13, R"("stream":false)");
    for (const std::string& request : {loopFixture("qwen", "turn2.request.json"), whole}) {
        // An SSE answer each time, since the second turn goes up streamed either way.
        upstream.enqueue(MockResponse::sse(answer));
        const Answer second = run(route(), request);
        ASSERT_EQ(second.status, 200) << second.body;
        ASSERT_EQ(entries().back().status, 200) << entries().back().errorMessage.value_or("");
        const auto body = json::parse(upstream.requests().back().body)->as_object();
        EXPECT_EQ(body.at("enable_thinking"), true);
        EXPECT_EQ(body.at("stream"), true);
        // The assistant message goes up without the earlier reasoning_content, keeping its tool
        // call's id.
        EXPECT_FALSE(body.at("messages").at(1).as_object().contains("reasoning_content"));
        EXPECT_EQ(body.at("messages").at(1).at("tool_calls").at(0).at("id"), "call_8f2a4d6b1c3e4f5a9b7c");
    }
}

// ---------------------------------------------------------------------------------------------
// Request handling before any attempt.

TEST_F(ChatPipelineTest, RequestsRefusedBeforeAnyAttempt) {
    core::APIKeyRecord onlyHaiku;
    onlyHaiku.name = "limited";
    // A key allowed to use only one model.
    onlyHaiku.allowedModels = std::set<std::string>{"anthropic/claude-haiku-4-5-20251001"};
    core::APIKeyRecord none;
    // An empty allow-list: no model is allowed.
    none.allowedModels = std::set<std::string>{};

    struct Case {
        const char* name;
        std::string body;
        std::optional<core::APIKeyRecord> key;
        int status;
        std::optional<std::string> param;
        std::string code;
    };
    // Malformed bodies answer 400, and only the missing model names a param. An unknown model
    // answers 404 with param "model". A model outside the key's allow-list answers 403 with no
    // param.
    const std::vector<Case> cases = {
        {"not JSON", "model=gpt", std::nullopt, 400, std::nullopt, ""},
        {"array", "[]", std::nullopt, 400, std::nullopt, ""},
        {"no model", R"({"messages":[{"role":"user","content":"x"}]})", std::nullopt, 400, "model", ""},
        {"unknown model", plainRequest("no-such-model"), std::nullopt, 404, "model", "model_not_found"},
        {"not on the allow-list", plainRequest("gpt-5.5"), onlyHaiku, 403, std::nullopt, "model_not_allowed"},
        {"plain id never matches", plainRequest("claude-haiku-4-5-20251001"), none, 403, std::nullopt,
         "model_not_allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = run(route(), c.body, c.key);
        EXPECT_EQ(a.status, c.status);
        // Every refusal is a JSON answer.
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        const auto error = a.json().at("error").as_object();
        // "param" appears only when the case names one.
        if (c.param) {
            EXPECT_EQ(error.at("param"), bj::value(*c.param));
        } else {
            EXPECT_FALSE(error.contains("param"));
        }
        if (!c.code.empty()) {
            EXPECT_EQ(error.at("code"), bj::value(c.code));
        }
    }
    // No refusal reached the upstream or the log.
    EXPECT_EQ(upstream.requestCount(), 0u);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ChatPipelineTest, LargeBodiesAreBoundedInValuesAndInTheirPreview) {
    // A body past the inline-parse size is parsed off the worker; its preview keeps 20,000 bytes
    // of the pretty text, however deep the body.
    std::string deep =
        std::string(200, '[') + "\"" + std::string(400'000, 'x') + "\"" + std::string(200, ']');
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"c","object":"chat.completion","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"));
    std::string body = plainRequest("openai/gpt-5.5");
    // Inserted just before the closing brace, as a further member of the body.
    body.insert(body.size() - 1, R"(,"junk":)" + deep);
    Answer a = run(route(), body);
    EXPECT_EQ(a.status, 200);
    ASSERT_EQ(entries().size(), 1u);
    // The logged preview is cut to exactly kBodyLimit bytes.
    EXPECT_EQ(entries()[0].requestBody.text().size(), core::RequestLogEntry::kBodyLimit);
    // The pretty preview starts with "junk", which sorts before "messages" and "model", followed
    // by the first of the 200 nested arrays.
    EXPECT_TRUE(entries()[0].requestBody.text().starts_with("{\n  \"junk\" : [\n    [\n"));

    // A body of a million tiny values would take several times its size once parsed: refused.
    std::string tiny = plainRequest("openai/gpt-5.5");
    std::string values = R"(,"junk":[0)";
    // "[0" plus a million ",0" gives 1,000,001 numbers, more than the 1,000,000 values allowed.
    for (int i = 0; i < 1'000'000; ++i) values += ",0";
    tiny.insert(tiny.size() - 1, values + "]");
    a = run(route(), tiny);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.json().at("error").at("message"), "The request body holds more than 1000000 JSON values.");
    // Still 1 from the first part: the refused body sent nothing.
    EXPECT_EQ(upstream.requestCount(), 1u);
}

TEST_F(ChatPipelineTest, AllowListCoversOnlyTheRequestedModel) {
    core::APIKeyRecord key;
    key.name = "app";
    // Only the requested model is on the list. The Anthropic fallback is not on it, but it still
    // answers.
    key.allowedModels = std::set<std::string>{"openai/gpt-5.5"};
    // OpenAI has no key, so the chain moves on to Anthropic.
    keyless = {core::ProviderID::openai};
    upstream.enqueue(
        MockResponse::json(200, R"({"content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":1}})"));
    const Answer a = run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}),
                         plainRequest("gpt-5.5"), key);
    EXPECT_EQ(a.status, 200);
    // The log records the name of the key that made the request.
    EXPECT_EQ(entries().at(0).localKeyName, "app");
}

// ---------------------------------------------------------------------------------------------
// End to end through the HTTP server: a client that hangs up ends the upstream transfer at once,
// whether the upstream is sending, silent before its first event or silent mid-stream.

TEST_F(ChatPipelineTest, ClientHangingUpEndsTheUpstreamTransferAtOnce) {
    const std::string event = R"(data: {"choices":[{"index":0,"delta":{"content":"more"}}]})"
                              "\n\n";
    MockResponse silentFromTheStart = MockResponse::sse("");
    // No bytes, and the connection is held open.
    silentFromTheStart.pieces.clear();
    silentFromTheStart.end = MockResponse::End::hold;
    // One event, and then the connection is held open.
    MockResponse silentAfterOneEvent = MockResponse::sse(event);
    silentAfterOneEvent.end = MockResponse::End::hold;
    struct Case {
        const char* name;
        MockResponse upstreamAnswer;
        bool firstEventArrives;
    };
    const Case cases[] = {
        {"sending", endlessStream(), true},
        {"silent before the first event", silentFromTheStart, false},
        {"silent mid-stream", silentAfterOneEvent, true},
    };
    // The mock upstream is shared by all the cases, so the expected number of disconnects grows by
    // one per case.
    std::size_t disconnects = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.enqueue(c.upstreamAnswer);
        const ChatCompletionsRoute chat = route();
        // A real HTTP server on an ephemeral loopback port. The handler holds a copy of the route.
        auto server = HTTPServer::onEphemeralPortForTesting(
            "127.0.0.1", [chat](RouteRequest r) -> asio::awaitable<RouteResult> {
                co_return co_await chat.handle(r, std::nullopt);
            });
        std::promise<int> port;
        auto ended = std::make_shared<std::promise<void>>();
        // The server runs on the shared event loop. `ended` is set however run() ends, so the wait
        // below cannot hang on an exception.
        asio::co_spawn(providers::EventLoop::shared().executor(),
                       server->run([&](int p) { port.set_value(p); }),
                       [ended](std::exception_ptr) { ended->set_value(); });
        // Blocks until the server has bound its port.
        const int boundPort = port.get_future().get();

        {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(boundPort)});
            const std::string body = streamRequest("openai/gpt-5.5");
            // A hand-written HTTP/1.1 request whose Content-Length matches the body.
            const std::string head =
                "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n";
            const std::size_t requestsBefore = upstream.requestCount();
            asio::write(socket, asio::buffer(head + body));
            // Reads until the first "more" arrives, so the hang-up comes mid-stream.
            if (c.firstEventArrives) {
                std::string received;
                char buffer[4096];
                while (received.find("more") == std::string::npos) {
                    const std::size_t n = socket.read_some(asio::buffer(buffer));
                    received.append(buffer, n);
                }
                EXPECT_TRUE(received.starts_with("HTTP/1.1 200"));
            } else {
                // Silent case: waits until the gateway's request has reached the upstream, so the
                // hang-up comes while it waits for the first event.
                ASSERT_TRUE(upstream.waitForRequests(requestsBefore + 1));
            }
            // The client hangs up.
            socket.close();
        }
        // Checked before the server stops, which would end the transfer too.
        EXPECT_TRUE(upstream.waitForDisconnects(++disconnects));
        // Stops the server only after the disconnect has been seen, then waits for its run() to
        // end.
        server->stop();
        ended->get_future().wait();
        // A client that hung up leaves no record, log entry or active stream.
        EXPECT_TRUE(meter->records().empty());
        EXPECT_TRUE(entries().empty());
        EXPECT_EQ(meter->activeStreams(), 0);
    }
}

}  // namespace
}  // namespace velmo::gateway
