// One attempt at one target: the refusals the model implies, the provider key, and the choice of
// strategy.
#include "gateway/chat/UpstreamAttempt.h"

#include "core/json/Json.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/OffloadPool.h"
#include "support/BusyOffloadPool.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using test::MockResponse;
using namespace chatfixture;

struct UpstreamAttemptTest : ChatPipelineFixture {};

// Refusals before any upstream work: never sent, never recorded; only a missing key moves on.
TEST_F(UpstreamAttemptTest, AttemptRefusalsAndMissingKeys) {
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
        const Answer a = run(route({{"openai/gpt-4", {"anthropic/claude-haiku-4-5-20251001"}},
                                    {"perplexity/sonar", {"openai/gpt-5.5"}}}),
                             c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.json().at("error").at("message"), c.message);
    }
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
    const Answer missing = run(route(), plainRequest("gpt-5.5"));
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json().at("error").at("code"), "missing_provider_key");
}

TEST_F(UpstreamAttemptTest, AVaultThatCannotBeReadIsAnsweredAsSuchNotAsAMissingKey) {
    // The user must be sent to the vault, not asked to add a key that may well be stored; no other
    // target is tried, since every key comes from the same vault.
    ChatContext context = this->context({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}});
    context.providerKey = [](core::ProviderID) -> ChatContext::ProviderKeyAnswer {
        return core::SecureKeyStore::VaultError{core::SecureKeyStore::VaultError::Kind::corrupted, {}, {}};
    };
    const ChatCompletionsRoute chat(std::move(context));
    const Answer a = run(chat, plainRequest("gpt-5.5"));
    EXPECT_EQ(a.status, 500);
    const auto error = a.json().at("error");
    EXPECT_EQ(error.at("type"), "api_error");
    EXPECT_EQ(error.at("code"), "vault_unreadable");
    const std::string message(error.at("message").as_string());
    EXPECT_NE(message.find("key vault (vault.vl"), std::string::npos) << message;
    EXPECT_NE(message.find("The key vault is damaged or belongs to another machine."), std::string::npos);
    EXPECT_EQ(upstream.requestCount(), 0u);
}

// DashScope thinks only in streamed answers (a whole call with "enable_thinking": true is refused):
// a whole request with thinking on is streamed upstream and folded, its reasoning kept; one with
// thinking off stays a whole call.
TEST_F(UpstreamAttemptTest, WholeQwenRequestWithThinkingIsStreamedUpstream) {
    upstream.enqueue(MockResponse::sse(sse({
        R"({"choices":[{"index":0,"delta":{"role":"assistant","reasoning_content":"Two and two..."}}]})",
        R"({"choices":[{"index":0,"delta":{"content":"4"},"finish_reason":"stop"}]})",
        R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":5,"total_tokens":14}})",
        "[DONE]",
    })));
    Answer a = run(
        route(),
        R"({"model":"qwen/qwen3.7-plus","reasoning_effort":"high","messages":[{"role":"user","content":"2+2?"}]})");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_FALSE(a.streamed);
    const auto answer = a.json();
    const auto& message = answer.at("choices").at(0).at("message").as_object();
    EXPECT_EQ(message.at("content"), "4");
    EXPECT_EQ(message.at("reasoning_content"), "Two and two...");
    auto sent = json::parse(upstream.requests().at(0).body)->as_object();
    EXPECT_EQ(upstream.requests().at(0).target, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(sent.at("enable_thinking"), true);
    EXPECT_EQ(sent.at("stream"), true);

    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"q","object":"chat.completion","created":5,"model":"qwen3.7-plus","choices":[{"index":0,"message":{"role":"assistant","content":"4"},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":1,"total_tokens":10}})"));
    a = run(route(), plainRequest("qwen/qwen3.7-plus"));
    ASSERT_EQ(a.status, 200) << a.body;
    sent = json::parse(upstream.requests().at(1).body)->as_object();
    EXPECT_EQ(sent.at("enable_thinking"), false);
    EXPECT_EQ(sent.at("stream"), false);
}

// The upstream request of a large body is built off the worker. A client that leaves while the
// build waits there gets no upstream request; a whole answer, folded from a stream or not, is
// recorded as the disconnect it is, and a stream is not recorded.
TEST_F(UpstreamAttemptTest, AClientGoneWhileItsRequestIsBuiltGetsNoUpstreamRequest) {
    struct Case {
        const char* name;
        std::string model;
        bool stream;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"whole", "openai/gpt-5.5", false, true},
        {"whole, folded from a stream", "together/Qwen/Qwen3.5-9B", false, true},
        {"streamed", "openai/gpt-5.5", true, false},
    };
    const auto shared = std::make_shared<const ChatContext>(context());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        const std::string body = R"({"model":")" + c.model +
                                 R"(","messages":[{"role":"user","content":"hi"}],)" + R"("stream":)" +
                                 (c.stream ? "true" : "false") + "}";
        auto chat = std::make_shared<const providers::ChatCompletionRequest>(
            providers::ChatCompletionRequest::parse(body).value());
        auto resolution = shared->router.resolve(c.model).value();

        std::optional<test::BusyOffloadPool> busy(std::in_place);
        asio::io_context io;
        asio::cancellation_signal cancel;
        std::optional<AttemptOutcome> outcome;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // Only the size decides where the build runs: this one waits in the pool's queue.
                auto attempt = UpstreamAttempt::run(shared, chat, resolution, std::nullopt,
                                                    core::RequestLogBody::ofBytes(body),
                                                    providers::OffloadPool::kInlineParseBytes + 1,
                                                    std::chrono::steady_clock::time_point::max());
                outcome.emplace(co_await std::move(attempt));
            },
            asio::bind_cancellation_slot(cancel.slot(), asio::detached));
        io.poll();
        cancel.emit(asio::cancellation_type::terminal);
        busy.reset();
        io.run();

        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->isSuccess());
        EXPECT_EQ(outcome->error().kind(), providers::ProviderError::Kind::cancelled);
        EXPECT_EQ(upstream.requestCount(), 0u);
        const auto logged = entries();
        ASSERT_EQ(logged.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(logged[0].status, 499);
        }
    }
}

}  // namespace
}  // namespace velmo::gateway
