/*
 * Checks how UpstreamCall turns an AIModel and a key into an HTTP request, and how its buffered
 * complete() maps upstream answers to results or ProviderErrors, with MockUpstream acting as the
 * upstream. Environment variables set through ScopedEnv point a provider family's origin at the
 * mock, so the request the mock records can be checked for path, headers and body. Tests drive
 * coroutines to completion with runAwaitable. In the streamed case the built request is handed to
 * StreamingService, which reads the events back.
 */
#include "providers/transport/UpstreamCall.h"

#include "core/json/Json.h"
#include "providers/transport/OffloadPool.h"
#include "support/MockUpstream.h"
#include "support/ProviderErrorPrinter.h"
#include "support/RunAwaitable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bj = boost::json;
using velmo::core::AIModel;
using velmo::providers::HeaderList;
using velmo::providers::OffloadPool;
using velmo::providers::ProviderError;
using velmo::providers::ProviderID;
using velmo::providers::StreamingService;
using velmo::providers::UpstreamCall;
using velmo::test::MockResponse;
using velmo::test::MockUpstream;
using velmo::test::runAwaitable;
using velmo::test::ScopedEnv;

namespace {

// Sets only id, provider and the optional custom base URL; every other field keeps AIModel's
// defaults.
AIModel model(ProviderID p, std::string id, std::optional<std::string> base = std::nullopt) {
    AIModel m;
    m.id = std::move(id);
    m.provider = p;
    m.customBaseURL = std::move(base);
    return m;
}

}  // namespace

TEST(UpstreamCall, EndpointsAndHeadersByProviderFamily) {
    const bj::object body{{"model", "m"}, {"messages", bj::array{}}};
    // Gemini cases expect this native origin even when the model carries its own base URL, as the
    // case with the ignored loopback address shows.
    const std::string gemini = velmo::core::geminiNativeOrigin();
    struct Case {
        AIModel model;
        bool streaming;
        std::string url;
        HeaderList headers;
    } cases[] = {
        {model(ProviderID::openai, "gpt-4o"),
         false,
         *velmo::core::defaultBaseURL(ProviderID::openai) + "/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer K"}}},
        {model(ProviderID::openai, "gpt-4o"),
         true,
         *velmo::core::defaultBaseURL(ProviderID::openai) + "/chat/completions",
         {{"Content-Type", "application/json"},
          {"Authorization", "Bearer K"},
          {"Accept", "text/event-stream"}}},
        {model(ProviderID::deepseek, "deepseek-chat"),
         false,
         *velmo::core::defaultBaseURL(ProviderID::deepseek) + "/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer K"}}},
        {model(ProviderID::anthropic, "claude"),
         true,
         *velmo::core::defaultBaseURL(ProviderID::anthropic) + "/messages",
         {{"Content-Type", "application/json"},
          {"x-api-key", "K"},
          {"anthropic-version", "2023-06-01"},
          {"Accept", "text/event-stream"}}},
        {model(ProviderID::gemini, "gemini-2.5-flash"),
         true,
         gemini + "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse",
         {{"Content-Type", "application/json"}, {"x-goog-api-key", "K"}, {"Accept", "text/event-stream"}}},
        {model(ProviderID::gemini, "gemini-2.5-flash", "http://127.0.0.1:1/ignored"),
         false,
         gemini + "/v1beta/models/gemini-2.5-flash:generateContent",
         {{"Content-Type", "application/json"}, {"x-goog-api-key", "K"}}},
        {model(ProviderID::custom, "local", "http://127.0.0.1:8080/v1/"),
         false,
         "http://127.0.0.1:8080/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer K"}}},
        {model(ProviderID::anthropic, "claude", "https://proxy.example/anthropic/v1"),
         false,
         "https://proxy.example/anthropic/v1/messages",
         {{"Content-Type", "application/json"}, {"x-api-key", "K"}, {"anthropic-version", "2023-06-01"}}},
    };
    for (const auto& c : cases) {
        auto r = UpstreamCall(c.model, "K").urlRequest(c.streaming, body);
        ASSERT_TRUE(r.ok()) << c.url;
        EXPECT_EQ(r->url, c.url);
        EXPECT_EQ(r->method, "POST");
        EXPECT_EQ(r->headers, c.headers) << c.url;
        // Streaming requests expect a 60-second timeout and buffered ones 120 seconds.
        EXPECT_EQ(r->timeout, std::chrono::seconds(c.streaming ? 60 : 120));
        // The body is compared after parsing, so key order and spacing in the serialized text do
        // not matter.
        EXPECT_EQ(bj::parse(r->body), bj::value(body));
    }
}

TEST(UpstreamCall, ModelsWithoutAUsableEndpoint) {
    struct Case {
        AIModel model;
        ProviderID provider;
    } cases[] = {
        {model(ProviderID::custom, "local"), ProviderID::custom},
        {model(ProviderID::gemini, "x?key=stolen"), ProviderID::gemini},
        {model(ProviderID::gemini, "../files"), ProviderID::gemini},
        {model(ProviderID::gemini, "a#b"), ProviderID::gemini},
        {model(ProviderID::gemini, "a b"), ProviderID::gemini},
        {model(ProviderID::gemini, "a%2Fb"), ProviderID::gemini},
        {model(ProviderID::gemini, ""), ProviderID::gemini},
    };
    // A custom model with no base URL has no endpoint. A Gemini id is refused when it holds a
    // query, a fragment, a path step, a space or a percent escape, or when it is empty, since the
    // id is placed inside the URL path.
    for (const auto& c : cases) {
        auto r = UpstreamCall(c.model, "K").urlRequest(true, {});
        ASSERT_FALSE(r.ok()) << c.model.id;
        // Each refusal is a CallError of kind noEndpoint that names the model's provider.
        EXPECT_EQ(r.error(),
                  (UpstreamCall::CallError{UpstreamCall::CallError::Kind::noEndpoint, c.provider}));
    }
    // The buffered call reports it as an unreachable upstream, before anything is sent.
    auto r = runAwaitable(UpstreamCall(model(ProviderID::custom, "local"), "K").complete({}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ProviderError::Kind::networkError);
    EXPECT_EQ(r.error().openAIWire().code, "upstream_unreachable");
}

TEST(UpstreamCall, BufferedCallReturnsTheAnswerObject) {
    MockUpstream mock;
    // Setting VELMO_UPSTREAM_MISTRAL to the mock's origin sends this family's calls to the mock,
    // which then sees the path "/v1/chat/completions".
    ScopedEnv env("VELMO_UPSTREAM_MISTRAL", mock.origin().c_str());
    const UpstreamCall call(model(ProviderID::mistral, "mistral-large"), "sk-1");

    mock.enqueue(MockResponse::json(200, R"({"id":"x","choices":[]})"));
    auto ok = runAwaitable(call.complete({{"model", "mistral-large"}}));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (bj::object{{"id", "x"}, {"choices", bj::array{}}}));
    const auto req = mock.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-1");
    // A buffered call sends no Accept header; only streaming requests ask for text/event-stream.
    EXPECT_EQ(req.header("Accept"), std::nullopt);
    // The User-Agent is a fixed string, expected here with its platform part.
    EXPECT_EQ(req.header("User-Agent"), "VelmoRouter/1.0 (Linux)");
    EXPECT_EQ(req.body, R"({"model":"mistral-large"})");

    // An array, an empty body, HTML and a bare JSON string are each a 200 answer that is not an
    // object. Each yields the same invalidResponse, whose wire message adds the provider's display
    // name.
    for (const char* answer : {"[]", "", "<html>busy</html>", "\"text\""}) {
        mock.enqueue(MockResponse::json(200, answer));
        auto r = runAwaitable(call.complete({}));
        ASSERT_FALSE(r.ok()) << answer;
        EXPECT_EQ(r.error(),
                  ProviderError::invalidResponse(ProviderID::mistral, "response is not a JSON object"));
        EXPECT_EQ(r.error().openAIWire().message,
                  "Unexpected response from Mistral: response is not a JSON object");
    }

    // An object without the family's answer in it is no answer either.
    mock.enqueue(MockResponse::json(200, R"({"id":"x"})"));
    auto empty = runAwaitable(call.complete({}));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), ProviderError::invalidResponse(ProviderID::mistral,
                                                            "response has no \"choices\" array of objects"));

    // A 400 status maps to badRequest carrying the upstream's error.message text.
    mock.enqueue(MockResponse::json(400, R"({"error":{"message":"bad field"}})"));
    auto bad = runAwaitable(call.complete({}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), ProviderError::badRequest(ProviderID::mistral, "bad field"));

    // A 2xx answer holding the upstream's error is that error, with its status and words.
    mock.enqueue(MockResponse::json(200, R"({"error":{"code":400,"message":"bad field","type":"invalid"}})"));
    auto inAnswer = runAwaitable(call.complete({}));
    ASSERT_FALSE(inAnswer.ok());
    EXPECT_EQ(inAnswer.error(),
              ProviderError::inStream(400, ProviderID::mistral, "bad field", std::string("invalid")));
}

// An answer over the size parsed in place is parsed off the worker all the same; one of more
// values than any answer needs is refused before it is parsed, and not asked for again.
TEST(UpstreamCall, LargeAnswersAreParsedWithAValueCap) {
    MockUpstream mock;
    ScopedEnv env("VELMO_UPSTREAM_MISTRAL", mock.origin().c_str());
    const UpstreamCall call(model(ProviderID::mistral, "mistral-large"), "sk-1");

    // One byte over kInlineParseBytes pushes the parse onto the offload pool, and the long string
    // must still come back whole.
    const std::string text(OffloadPool::kInlineParseBytes + 1, 'a');
    mock.enqueue(MockResponse::json(200, R"({"id":"x","choices":[],"text":")" + text + R"("})"));
    auto wide = runAwaitable(call.complete({}));
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->at("text").as_string(), text);

    std::string many = R"({"values":[)";
    // The loop writes kMaxJSONValues numbers and the closing "1" adds one more. With the array and
    // the outer object, the answer holds kMaxJSONValues + 3 values, just past the cap.
    for (std::size_t i = 0; i < OffloadPool::kMaxJSONValues; ++i) many += "1,";
    mock.enqueue(MockResponse::json(200, many + "1]}"));
    auto refused = runAwaitable(call.complete({}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ProviderError::invalidResponse(
                                   ProviderID::mistral, "response holds more than 1000000 JSON values"));
    EXPECT_EQ(refused.error().openAIWire().code, "upstream_invalid_response");
    // Two requests in all show that the refused answer was not asked for again.
    EXPECT_EQ(mock.requestCount(), 2u);

    // A large 2xx answer holding the upstream's error is that error all the same, its message cut.
    mock.enqueue(MockResponse::json(200, R"({"error":{"code":429,"message":")" + text + R"("}})"));
    auto limited = runAwaitable(call.complete({}));
    ASSERT_FALSE(limited.ok());
    // The error's code 429 selects rateLimited, and its oversized message is cut to the first
    // kMaxUpstreamTextBytes bytes.
    EXPECT_EQ(limited.error().kind(), ProviderError::Kind::rateLimited);
    EXPECT_EQ(limited.error().openAIWire().message, text.substr(0, ProviderError::kMaxUpstreamTextBytes));
}

TEST(UpstreamCall, StreamedCallThroughTheTransport) {
    MockUpstream mock;
    ScopedEnv env("VELMO_UPSTREAM_ANTHROPIC", mock.origin().c_str());
    // The mock answers with two SSE events, each with a name and an empty JSON data line.
    mock.enqueue(MockResponse::sse("event: message_start\ndata: {}\n\nevent: message_stop\ndata: {}\n\n", 5));
    const UpstreamCall call(model(ProviderID::anthropic, "claude-sonnet"), "sk-ant");
    auto request =
        call.urlRequest(true, {{"model", "claude-sonnet"},
                               {"max_tokens", 16},
                               {"messages", boost::json::array{{{"role", "user"}, {"content", "Hi"}}}},
                               {"stream", true}});
    ASSERT_TRUE(request.ok());
    // The request built above is sent by the shared StreamingService, not by UpstreamCall; the
    // mock's recorded request checked below comes from this stream.
    auto stream = StreamingService::shared().sseEvents(*request, call.model().provider);
    std::vector<std::string> names;
    runAwaitable([&]() -> boost::asio::awaitable<bool> {
        for (;;) {
            auto e = co_await stream->next();
            // next() yields an error, an empty optional at the end of the stream, or an event. The
            // loop stops on the first two and returns whether it ended without an error.
            if (!e.ok() || !*e) co_return e.ok();
            // An event without an event line is recorded as an empty name.
            names.push_back((*e)->event.value_or(""));
        }
    }());
    EXPECT_EQ(names, (std::vector<std::string>{"message_start", "message_stop"}));
    const auto req = mock.requests().at(0);
    EXPECT_EQ(req.target, "/v1/messages");
    EXPECT_EQ(req.header("x-api-key"), "sk-ant");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.header("Accept"), "text/event-stream");
    // This family authenticates with x-api-key alone, so no Authorization header is sent.
    EXPECT_EQ(req.header("Authorization"), std::nullopt);
}
