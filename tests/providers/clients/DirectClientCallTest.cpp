/*
 * Runs the clients over HTTP against a MockUpstream: each enqueued response answers the next
 * request, and requests() records what the client actually sent. The fixture points four
 * providers' upstream variables at the mock's origin. runAwaitable drives each coroutine to its
 * result. The cases cover key testing by model list or by a short chat, error wording, a missing
 * base URL, retry time measured through an installed Clock, a streamed answer collected into a
 * message, and a buffered Anthropic chat.
 */
#include "core/ModelCatalog.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/clients/AnthropicClient.h"
#include "providers/clients/OpenAICompatibleClient.h"
#include "providers/transport/StreamingService.h"
#include "support/MockUpstream.h"
#include "support/ProviderErrorPrinter.h"
#include "support/RunAwaitable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velmo;
using namespace velmo::providers;
using core::ChatEvent;
using core::ProviderID;
using test::MockResponse;
using test::MockUpstream;
using test::runAwaitable;
using test::ScopedEnv;

namespace {

// Every provider of these tests points at one mock upstream.
class ProviderClientTest : public ::testing::Test {
protected:
    // Declared before the ScopedEnv members, because members are initialized in declaration order
    // and they read origin().
    MockUpstream m_upstream;
    ScopedEnv m_openai{"VELMO_UPSTREAM_OPENAI", m_upstream.origin().c_str()};
    ScopedEnv m_anthropic{"VELMO_UPSTREAM_ANTHROPIC", m_upstream.origin().c_str()};
    ScopedEnv m_perplexity{"VELMO_UPSTREAM_PERPLEXITY", m_upstream.origin().c_str()};
    // No variable is set for custom, and NoBaseURLFailsBeforeSending expects the custom client to
    // have no base URL.
    ScopedEnv m_mistral{"VELMO_UPSTREAM_MISTRAL", m_upstream.origin().c_str()};
    core::ModelCatalog m_catalog;

    // The function-local static is built once from a fresh catalog and shared by every test that
    // calls it.
    const core::AIModel& sonar() const {
        static const auto m = *core::ModelCatalog().cheapestModel(ProviderID::perplexity);
        return m;
    }
    // Every key test uses the key "sk-test". On success the result is a time in seconds, which the
    // retry test compares.
    Result<double, ProviderError> testKey(const ProviderClient& client,
                                          std::optional<core::AIModel> fallback) {
        return runAwaitable(client.testKey("sk-test", std::move(fallback)));
    }
};

// A monotonic clock that only moves when the transport "sleeps" between tries.
class SteppingClock : public core::Clock {
public:
    // The time is the fixed base plus the offset, so it stands still until advance() is called.
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_base + m_advanced.load(); }
    void advance(std::chrono::nanoseconds d) { m_advanced = m_advanced.load() + d; }

private:
    std::chrono::steady_clock::time_point m_base = std::chrono::steady_clock::now();
    std::atomic<std::chrono::nanoseconds> m_advanced{std::chrono::nanoseconds(0)};
};

}  // namespace

// The openai key test is a GET of /v1/models with a Bearer key, no body and no Content-Type. The
// anthropic one adds limit=100 and sends x-api-key and a version header instead of Authorization.
TEST_F(ProviderClientTest, KeyTestListsModelsForEveryProviderButPerplexity) {
    m_upstream.enqueue(MockResponse::json(200, R"({"data":[]})"));
    OpenAICompatibleClient openai(ProviderID::openai);
    EXPECT_TRUE(testKey(openai, std::nullopt));
    m_upstream.enqueue(MockResponse::json(200, R"({"data":[{"id":"claude-a"}]})"));
    AnthropicClient anthropic;
    EXPECT_TRUE(testKey(anthropic, std::nullopt));

    const auto reqs = m_upstream.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/models");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-test");
    EXPECT_FALSE(reqs[0].header("Content-Type"));
    EXPECT_TRUE(reqs[0].body.empty());
    EXPECT_EQ(reqs[1].target, "/v1/models?limit=100");
    EXPECT_EQ(reqs[1].header("x-api-key"), "sk-test");
    EXPECT_EQ(reqs[1].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(reqs[1].header("Authorization"));
}

TEST_F(ProviderClientTest, RejectedKeysAndUnreadableAnswers) {
    const std::tuple<int, ProviderID, const char*> cases[] = {
        {401, ProviderID::openai, "Invalid API key for OpenAI."},
        {403, ProviderID::anthropic, "Invalid API key for Anthropic."},
        {200, ProviderID::openai, "Unexpected response from OpenAI: unrecognized /models response shape"},
        {200, ProviderID::anthropic,
         "Unexpected response from Anthropic: unrecognized /models response shape"},
    };
    // 401 and 403 are read as a rejected key. A 200 whose body has the wrong shape is reported as
    // an unexpected response.
    for (auto [status, provider, sentence] : cases) {
        m_upstream.enqueue(
            MockResponse::json(status, status == 200 ? R"({"models":[]})" : R"({"error":{"message":"no"}})"));
        auto r = testKey(*velmo::providers::clientFor(provider), std::nullopt);
        ASSERT_FALSE(r) << sentence;
        EXPECT_EQ(r.error().errorDescription(), sentence);
    }
}

// Without a model the Perplexity key test fails before sending anything. With one it posts the
// key-test chat, and any reply carrying a message passes, even one that is not "OK".
TEST_F(ProviderClientTest, PerplexityTestsWithAShortChat) {
    OpenAICompatibleClient perplexity(ProviderID::perplexity);
    auto none = testKey(perplexity, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().errorDescription(), "No model available for Perplexity.");
    EXPECT_EQ(m_upstream.requestCount(), 0u);

    m_upstream.enqueue(MockResponse::json(200, R"({"choices":[{"message":{"content":"Sure thing"}}]})"));
    ASSERT_EQ(sonar().id, "sonar");
    EXPECT_TRUE(testKey(perplexity, sonar()));
    ASSERT_EQ(m_upstream.requestCount(), 1u);
    const auto req = m_upstream.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/chat/completions");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(
        req.body,
        R"({"model":"sonar","messages":[{"role":"user","content":"Reply with exactly: OK"}],"max_tokens":16})");
}

// A missing base URL is reported by testKey, by the stream's first next() and by complete(), each
// with no request sent.
TEST_F(ProviderClientTest, NoBaseURLFailsBeforeSending) {
    OpenAICompatibleClient custom(ProviderID::custom);
    auto r = testKey(custom, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "no base URL configured");
    auto stream = custom.streamChat(ProviderClient::keyTestRequest(sonar()), "k");
    auto first = runAwaitable(stream->next());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().detail(), "no base URL configured");
    auto chat = runAwaitable(custom.complete(ProviderClient::keyTestRequest(sonar()), "k"));
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error().detail(), "no base URL configured");
    EXPECT_EQ(m_upstream.requestCount(), 0u);

    // The override replaces the default base URL.
    m_upstream.enqueue(MockResponse::json(200, R"([{"id":"x"}])"));
    OpenAICompatibleClient overridden(ProviderID::custom, m_upstream.origin() + "/api");
    // With the override, the model list goes to the base path plus "/models", without the "/v1"
    // segment.
    EXPECT_EQ(*runAwaitable(overridden.listModelIDs("k")), std::vector<std::string>{"x"});
    EXPECT_EQ(m_upstream.requests().back().target, "/api/models");
}

TEST_F(ProviderClientTest, KeyTestTimeIncludesRetriesInsideTheTransport) {
    SteppingClock clock;
    core::Clock::install(&clock);
    // The retry sleep advances the stepping clock instead of waiting, so the measured time
    // includes the delay the transport chose.
    StreamingService::shared().setRetrySleep([&](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
        clock.advance(d);
        co_return;
    });
    m_upstream.enqueue(MockResponse::rateLimited("3"));
    m_upstream.enqueue(MockResponse::json(200, R"({"data":[]})"));
    auto seconds = testKey(OpenAICompatibleClient(ProviderID::openai), std::nullopt);
    // Both hooks are removed before the ASSERT below, because a failed ASSERT returns early and
    // would leave them installed for later tests.
    StreamingService::shared().setRetrySleep(nullptr);
    core::Clock::install(nullptr);
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 3.0);
    EXPECT_EQ(m_upstream.requestCount(), 2u);
}

// requiresStreaming makes complete() stream even the key-test request, so the body carries stream
// true. Text and reasoning are collected, and the last usage (3, 4) replaces the first. The cost
// is 3 * 1 + 4 * 1 = 7 per million.
TEST_F(ProviderClientTest, StreamedChatEventsAndCollectedAnswer) {
    auto model = *m_catalog.cheapestModel(ProviderID::mistral);
    model.parameterSupport.requiresStreaming = true;
    model.pricing = core::ModelPricing{1, 1};
    const std::string sse =
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"think\"}}]}\n\n"
        "data: "
        "{\"choices\":[{\"delta\":{\"content\":\"Hel\"}}],\"usage\":{\"prompt_tokens\":1,\"completion_"
        "tokens\":1}}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"stop\"}]}\n\n"
        "data: {\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4}}\n\n"
        "data: [DONE]\n\n";
    m_upstream.enqueue(MockResponse::sse(sse, 7));
    OpenAICompatibleClient mistral(ProviderID::mistral);
    auto request = ProviderClient::keyTestRequest(model);
    auto message = runAwaitable(mistral.complete(request, "sk"));
    ASSERT_TRUE(message) << message.error().errorDescription();
    EXPECT_EQ(message->text, "Hello");
    EXPECT_EQ(message->reasoning, "think");
    EXPECT_EQ(message->usage, (core::TokenUsage{3, 4, std::nullopt}));
    EXPECT_DOUBLE_EQ(*message->estimatedCost, 7 / 1e6);
    auto body = core::json::parse(m_upstream.requests()[0].body)->as_object();
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(body.contains("stream_options"));  // not for mistral
    EXPECT_FALSE(m_upstream.requests()[0].header("Accept"));

    // A failure status ends the stream with the classified error, without `finished`.
    m_upstream.enqueue(MockResponse::json(500, R"({"error":{"message":"down"}})"));
    // After the error, a further next() also yields no value.
    auto stream = mistral.streamChat(request, "sk");
    auto failed = runAwaitable(stream->next());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ProviderError::Kind::serverError);
    EXPECT_FALSE(runAwaitable(stream->next()));
}

// complete() on AnthropicClient sends no stream member even though request.stream is true.
TEST_F(ProviderClientTest, AnthropicBufferedChatNeverSendsStream) {
    m_upstream.enqueue(MockResponse::json(
        200, R"({"content":[{"type":"text","text":"OK"}],"usage":{"input_tokens":5,"output_tokens":1}})"));
    auto model = *m_catalog.cheapestModel(ProviderID::anthropic);
    auto request = ProviderClient::keyTestRequest(model);
    request.stream = true;
    auto message = runAwaitable(AnthropicClient().complete(request, "sk-ant"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "OK");
    EXPECT_EQ(message->provider, ProviderID::anthropic);
    const auto req = m_upstream.requests()[0];
    EXPECT_EQ(req.target, "/v1/messages");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_FALSE(core::json::parse(req.body)->as_object().contains("stream"));
}
