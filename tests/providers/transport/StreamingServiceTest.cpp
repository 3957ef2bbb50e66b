#include "providers/transport/StreamingService.h"

#include "providers/transport/EventLoop.h"
#include "providers/transport/OffloadPool.h"

#include "support/BusyOffloadPool.h"
#include "support/MockUpstream.h"
#include "support/ProviderErrorPrinter.h"
#include "support/RunAwaitable.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using velmo::providers::ProviderError;
using velmo::providers::ProviderID;
using velmo::providers::SSEEvent;
using velmo::providers::SSEStream;
using velmo::providers::StreamingService;
using velmo::providers::UpstreamRequest;
using velmo::test::MockResponse;
using velmo::test::MockUpstream;
using velmo::test::runAwaitable;
using Kind = ProviderError::Kind;

namespace {

// A transport whose waits between buffered tries are recorded instead of slept.
struct Transport {
    std::mutex mutex;
    std::vector<double> waits;
    StreamingService service;

    explicit Transport(std::size_t streamBuffer = 64 * 1024,
                       StreamingService::Options::AnswerLimits limits = {})
        : service(StreamingService::Options{streamBuffer, std::chrono::milliseconds(900'000),
                                            [this](std::chrono::nanoseconds d) -> asio::awaitable<void> {
                                                std::lock_guard lock(mutex);
                                                waits.push_back(std::chrono::duration<double>(d).count());
                                                co_return;
                                            },
                                            limits}) {}
};

UpstreamRequest post(const MockUpstream& mock, std::string path = "/v1/chat/completions") {
    UpstreamRequest r;
    r.url = mock.origin() + path;
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}};
    r.body = R"({"model":"m"})";
    return r;
}

using StreamResult = velmo::Result<std::optional<SSEEvent>, ProviderError>;

// Every event until the end; the error, if the stream failed.
struct Drained {
    std::vector<SSEEvent> events;
    std::optional<ProviderError> error;
};

Drained drain(SSEStream& stream) {
    return runAwaitable([&]() -> asio::awaitable<Drained> {
        Drained d;
        for (;;) {
            auto r = co_await stream.next();
            if (!r) {
                d.error = r.error();
                co_return d;
            }
            if (!*r) co_return d;
            d.events.push_back(std::move(**r));
        }
    }());
}

StreamResult nextOf(SSEStream& stream) {
    return runAwaitable(stream.next());
}

std::uint16_t closedPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();  // closed again when `a` goes
}

}  // namespace

TEST(StreamingService, BufferedCallSendsOnlyTheCallersHeaders) {
    MockUpstream mock;
    mock.enqueue(MockResponse::json(200, R"({"id":"x"})"));
    Transport t;
    auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::openai));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, R"({"id":"x"})");

    ASSERT_EQ(mock.requestCount(), 1u);
    const auto req = mock.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.body, R"({"model":"m"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(req.header("User-Agent"), "VelmoRouter/1.0 (Linux)");
    EXPECT_EQ(req.header("Accept"), std::nullopt);
    EXPECT_EQ(req.header("Expect"), std::nullopt);
}

TEST(StreamingService, GetSendsNoBodyAndNoContentType) {
    MockUpstream mock;
    mock.enqueue(MockResponse::json(200, R"({"data":[]})"));
    Transport t;
    UpstreamRequest r;
    r.url = mock.origin() + "/v1/models";
    r.method = "GET";
    r.headers = {{"Authorization", "Bearer k"}};
    ASSERT_TRUE(runAwaitable(t.service.postJSON(r, ProviderID::openai)).ok());
    const auto req = mock.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.header("Content-Type"), std::nullopt);
}

TEST(StreamingService, BufferedRetryOnRateLimitsAndServerErrors) {
    struct Case {
        const char* name;
        std::vector<MockResponse> answers;
        std::optional<Kind> error;  // none: the last answer's body is returned
        std::vector<double> waits;
    };
    const auto ok = [] { return MockResponse::json(200, R"({"ok":true})"); };
    const auto unavailable = [] { return MockResponse::json(503, R"({"error":{"message":"busy"}})"); };
    const auto limitedIn200 = [] {
        return MockResponse::json(200, R"({"error":{"code":429,"message":"slow"}})");
    };
    const Case cases[] = {
        {"503, 503, 200", {unavailable(), unavailable(), ok()}, std::nullopt, {4, 8}},
        {"503 three times", {unavailable(), unavailable(), unavailable()}, Kind::serverError, {4, 8}},
        {"Retry-After seconds", {MockResponse::rateLimited("2"), ok()}, std::nullopt, {2}},
        {"Retry-After fraction", {MockResponse::rateLimited("0.25"), ok()}, std::nullopt, {0.25}},
        {"Retry-After HTTP date",
         {MockResponse::rateLimited("Wed, 21 Oct 2015 07:28:00 GMT"), ok()},
         std::nullopt,
         {4}},
        {"Retry-After negative", {MockResponse::rateLimited("-3"), ok()}, std::nullopt, {4}},
        {"429 three times",
         {MockResponse::rateLimited(), MockResponse::rateLimited(), MockResponse::rateLimited()},
         Kind::rateLimited,
         {4, 8}},
        {"500 then 401",
         {MockResponse::json(500, "{}"), MockResponse::json(401, "{}")},
         Kind::invalidAPIKey,
         {4}},
        {"400 at once", {MockResponse::json(400, R"({"error":{"message":"bad"}})")}, Kind::badRequest, {}},
        {"404 at once", {MockResponse::json(404, "{}")}, Kind::badRequest, {}},
        // A 2xx answer holding the upstream's error is that error, tried again by its own code.
        {"200 error code 429, 200", {limitedIn200(), ok()}, std::nullopt, {4}},
        {"200 error code 429 three times",
         {limitedIn200(), limitedIn200(), limitedIn200()},
         Kind::rateLimited,
         {4, 8}},
        {"200 overloaded, 200",
         {MockResponse::json(
              200, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
          ok()},
         std::nullopt,
         {4}},
        {"200 error code 400 at once",
         {MockResponse::json(200, R"({"error":{"code":400,"message":"bad","status":"INVALID_ARGUMENT"}})")},
         Kind::badRequest,
         {}},
    };
    for (const auto& c : cases) {
        MockUpstream mock;
        for (const auto& a : c.answers) mock.enqueue(a);
        Transport t;
        auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::mistral));
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().kind(), *c.error) << c.name;
            EXPECT_EQ(r.error().provider(), ProviderID::mistral) << c.name;
            EXPECT_EQ(r.error().retryAfter(), std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(*r, R"({"ok":true})") << c.name;
        }
        EXPECT_EQ(t.waits, c.waits) << c.name;
        EXPECT_EQ(mock.requestCount(), c.answers.size()) << c.name;
    }
}

// One request never sits through an upstream's long wait: above 60 seconds the call ends at once
// and its fallbacks move on; a rate limit then tells the wait it was given.
TEST(StreamingService, LongRetryAfterEndsTheCallAtOnce) {
    struct Case {
        MockResponse answer;
        ProviderError error;
    };
    const Case cases[] = {
        {MockResponse::rateLimited("3600"), ProviderError::rateLimited(ProviderID::mistral, 3600)},
        {MockResponse::json(503, R"({"error":{"message":"busy"}})").withHeader("Retry-After", "61"),
         ProviderError::serverError(ProviderID::mistral, 503, "busy")},
    };
    for (const auto& c : cases) {
        MockUpstream mock;
        mock.enqueue(c.answer);
        Transport t;
        auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::mistral));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(t.waits.empty());
        EXPECT_EQ(mock.requestCount(), 1u);
    }

    // A wait of exactly the cap is still waited out.
    MockUpstream mock;
    mock.enqueue(MockResponse::rateLimited("60"));
    mock.enqueue(MockResponse::json(200, "{}"));
    Transport t;
    EXPECT_TRUE(runAwaitable(t.service.postJSON(post(mock), ProviderID::mistral)).ok());
    EXPECT_EQ(t.waits, std::vector<double>{60});
}

TEST(StreamingService, ServerErrorKeepsStatusAndUpstreamMessage) {
    MockUpstream mock;
    for (int i = 0; i < 3; ++i)
        mock.enqueue(MockResponse::json(503, R"({"error":{"message":"overloaded"}})"));
    Transport t;
    auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::openai));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ProviderError::serverError(ProviderID::openai, 503, "overloaded"));
}

TEST(StreamingService, RetryAfterAcceptsOnlyAPlainNumberOfSeconds) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"2", 2},
        {"+2", 2},
        {"0", 0},
        {"-0", 0},
        {"1.5e1", 15},
        {".5", 0.5},
        {"2.", 2},
        {"1e9", 1e9},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"2s", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e12", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(StreamingService::retryAfterSeconds(c.text), c.seconds) << c.text;
}

TEST(StreamingService, ExchangeFailuresAreNetworkErrorsAndNotRetried) {
    Transport t;
    UpstreamRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1/chat/completions";
    auto refused = runAwaitable(t.service.postJSON(r, ProviderID::openai));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Kind::networkError);
    EXPECT_FALSE(refused.error().underlying().timedOut);
    EXPECT_FALSE(refused.error().underlying().description.empty());
    EXPECT_TRUE(t.waits.empty());

    // A reset in the middle of the body.
    MockUpstream mock;
    MockResponse reset = MockResponse::json(200, R"({"partial":)");
    reset.end = MockResponse::End::reset;
    mock.enqueue(reset);
    auto r2 = runAwaitable(t.service.postJSON(post(mock), ProviderID::openai));
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind(), Kind::networkError);
    EXPECT_FALSE(r2.error().underlying().timedOut);
    EXPECT_EQ(mock.requestCount(), 1u);
}

TEST(StreamingService, IdleTimeOutIsATimedOutNetworkError) {
    MockUpstream mock;
    MockResponse silent = MockResponse::sse("data: a\n\n");
    silent.end = MockResponse::End::hold;  // then nothing more, connection kept open
    mock.enqueue(silent);
    mock.enqueue(silent);
    Transport t;

    auto request = post(mock);
    request.timeout = 300ms;
    auto r = runAwaitable(t.service.postJSON(request, ProviderID::openai));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Kind::networkError);
    EXPECT_TRUE(r.error().underlying().timedOut);
    EXPECT_EQ(r.error().openAIWire().status, 504);
    EXPECT_EQ(mock.requestCount(), 1u);

    auto stream = t.service.sseEvents(request, ProviderID::openai);
    auto d = drain(*stream);
    EXPECT_EQ(d.events, (std::vector<SSEEvent>{{std::nullopt, "a"}}));
    ASSERT_TRUE(d.error);
    EXPECT_TRUE(d.error->underlying().timedOut);
}

TEST(StreamingService, HeaderValuesWithControlBytesAreNeverSent) {
    MockUpstream mock;
    Transport t;
    const std::string keys[] = {"sk\r\nX-Injected: 1",  "sk\nx", "sk\rx", "sk\x01", "sk\x7f", "sk\tx",
                                std::string("sk\0x", 4)};
    for (const auto& key : keys) {
        auto request = post(mock);
        request.headers = {{"Authorization", "Bearer " + key}};
        auto r = runAwaitable(t.service.postJSON(request, ProviderID::deepseek));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ProviderError::invalidAPIKey(ProviderID::deepseek));
        auto stream = t.service.sseEvents(request, ProviderID::deepseek);
        auto s = nextOf(*stream);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), ProviderError::invalidAPIKey(ProviderID::deepseek));
    }
    EXPECT_EQ(mock.requestCount(), 0u);
}

TEST(StreamingService, OnlyHttpAndHttpsAndNoRedirects) {
    Transport t;
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/hostname", "gopher://127.0.0.1/"}) {
        UpstreamRequest r;
        r.url = url;
        auto out = runAwaitable(t.service.postJSON(r, ProviderID::kimi));
        ASSERT_FALSE(out.ok()) << url;
        EXPECT_EQ(out.error(), ProviderError::invalidResponse(ProviderID::kimi, "not an HTTP response"))
            << url;
    }

    MockUpstream mock;
    mock.enqueue(MockResponse::json(302, "{}").withHeader("Location", mock.origin() + "/elsewhere"));
    auto out = runAwaitable(t.service.postJSON(post(mock), ProviderID::kimi));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), Kind::serverError);
    EXPECT_EQ(out.error().status(), 302);
    EXPECT_EQ(mock.requestCount(), 1u);
}

TEST(StreamingService, ConnectionsAreReusedAcrossRequests) {
    MockUpstream mock;
    Transport t;
    for (int i = 0; i < 3; ++i) {
        mock.enqueue(MockResponse::json(200, "{}"));
        ASSERT_TRUE(runAwaitable(t.service.postJSON(post(mock), ProviderID::openai)).ok());
    }
    mock.enqueue(MockResponse::sse("data: x\n\n"));
    auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
    EXPECT_EQ(drain(*stream).events.size(), 1u);
    EXPECT_EQ(mock.connectionsAccepted(), 1u);
}

// A stream let go once its answer is whole reads the rest of its body for a while: a closing chunk
// that lags the answer's last event leaves the connection to the next exchange; a connection held
// open after it is let go when the grace has passed.
TEST(StreamingService, AReleasedStreamLeavesItsConnectionReusableOrLetsItGo) {
    MockUpstream mock;
    Transport t;
    const auto readAndRelease = [&](std::chrono::milliseconds grace) {
        auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
        return runAwaitable([&]() -> asio::awaitable<bool> {
            for (;;) {
                auto r = co_await stream->next();
                if (!r || !*r) co_return false;  // the answer's end should have come first
                if ((*r)->data == "[DONE]") break;
            }
            const asio::any_io_executor executor = co_await asio::this_coro::executor;
            SSEStream::release(std::move(stream), executor, grace);
            co_return true;
        }());  // returns once the released stream is gone: it runs on this io_context
    };

    MockResponse lagging = MockResponse::sse("data: a\n\ndata: [DONE]\n\n");
    lagging.generator = [](std::size_t) -> std::optional<std::string> {
        std::this_thread::sleep_for(50ms);  // then the closing chunk
        return std::nullopt;
    };
    mock.enqueue(lagging);
    ASSERT_TRUE(readAndRelease(10s));
    mock.enqueue(MockResponse::sse("data: b\n\n"));
    auto next = t.service.sseEvents(post(mock), ProviderID::openai);
    EXPECT_EQ(drain(*next).events.size(), 1u);
    EXPECT_EQ(mock.connectionsAccepted(), 1u);

    MockResponse held = MockResponse::sse("data: a\n\ndata: [DONE]\n\n");
    held.end = MockResponse::End::hold;
    mock.enqueue(held);
    const std::size_t disconnects = mock.disconnectsMidResponse();
    ASSERT_TRUE(readAndRelease(50ms));
    EXPECT_TRUE(mock.waitForDisconnects(disconnects + 1));
}

TEST(StreamingService, StreamDeliversEventsSplitAnywhere) {
    const std::string body =
        "event: message_start\r\ndata: {\"a\":1}\r\n\r\n: ping\n"
        "data: \xC3\xA9t\xC3\xA9\n\ndata: one\ndata: two\n\ndata: [DONE]";
    const std::vector<SSEEvent> expected = {{"message_start", "{\"a\":1}"},
                                            {std::nullopt, "\xC3\xA9t\xC3\xA9"},
                                            {std::nullopt, "one\ntwo"},
                                            {std::nullopt, "[DONE]"}};
    for (std::size_t pieceSize : {1u, 3u, 7u, 64u}) {
        MockUpstream mock;
        mock.enqueue(MockResponse::sse(body, pieceSize, pieceSize == 7 ? 1ms : 0ms));
        Transport t;
        auto request = post(mock);
        request.headers.emplace_back("Accept", "text/event-stream");
        auto stream = t.service.sseEvents(request, ProviderID::anthropic);
        auto d = drain(*stream);
        EXPECT_FALSE(d.error) << pieceSize;
        EXPECT_EQ(d.events, expected) << pieceSize;
        // The end is stable: asking again gives the end again.
        auto again = nextOf(*stream);
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(again->has_value());
        EXPECT_EQ(mock.requests().at(0).header("Accept"), "text/event-stream");
    }
}

TEST(StreamingService, StreamFailuresAreClassifiedAndNotRetried) {
    struct Case {
        MockResponse answer;
        ProviderError error;
    };
    // Past the size read on the transfer's worker (read off it), and past the cap of what is kept.
    const std::string large(300 * 1024, ' ');
    const std::string pastCap(1024 * 1024, ' ');
    const Case cases[] = {
        {MockResponse::json(401, R"({"error":{"message":"no"}})"),
         ProviderError::invalidAPIKey(ProviderID::xai)},
        {MockResponse::json(503, R"({"error":{"message":"busy"}})"),
         ProviderError::serverError(ProviderID::xai, 503, "busy")},
        {MockResponse::rateLimited("1"), ProviderError::rateLimited(ProviderID::xai)},
        // A 2xx answer that is not an event stream is no stream without events.
        {MockResponse::json(200, "<html><body>Sign in</body></html>").withHeader("Content-Type", "text/html"),
         ProviderError::invalidResponse(ProviderID::xai,
                                        "expected an event stream, got Content-Type text/html")},
        {MockResponse::json(200, "data: {}\n\n"),
         ProviderError::invalidResponse(ProviderID::xai,
                                        "expected an event stream, got Content-Type application/json")},
        // A JSON body in its place that holds an error is the upstream's error, with the status
        // its code names, as inside a stream; one holding anything else is still no stream.
        {MockResponse::json(200, R"({"error":{"message":"slow down","code":429}})"),
         ProviderError::inStream(429, ProviderID::xai, "slow down", std::nullopt)},
        {MockResponse::json(200, R"({"error":{"message":"busy","type":"overloaded","code":503}})"),
         ProviderError::inStream(503, ProviderID::xai, "busy", "overloaded")},
        {MockResponse::json(200, R"({"choices":[]})"),
         ProviderError::invalidResponse(ProviderID::xai,
                                        "expected an event stream, got Content-Type application/json")},
        // Large bodies say the same; one past the cap is not read in part.
        {MockResponse::json(200, R"({"error":{"message":"slow down","code":429}})" + large),
         ProviderError::inStream(429, ProviderID::xai, "slow down", std::nullopt)},
        {MockResponse::json(503, R"({"error":{"message":"busy"}})" + large),
         ProviderError::serverError(ProviderID::xai, 503, "busy")},
        {MockResponse::json(200, R"({"choices":[]})" + large),
         ProviderError::invalidResponse(ProviderID::xai,
                                        "expected an event stream, got Content-Type application/json")},
        {MockResponse::json(200, R"({"error":{"message":"slow down","code":429}})" + pastCap),
         ProviderError::invalidResponse(ProviderID::xai,
                                        "expected an event stream, got Content-Type application/json")},
        {MockResponse::sse(std::string("\x1f\x8b\x08\x00", 4)).withHeader("Content-Encoding", "gzip"),
         ProviderError::invalidResponse(ProviderID::xai,
                                        "expected an uncompressed event stream, got Content-Encoding gzip")},
    };
    for (const auto& c : cases) {
        MockUpstream mock;
        mock.enqueue(c.answer);
        Transport t;
        auto stream = t.service.sseEvents(post(mock), ProviderID::xai);
        auto d = drain(*stream);
        EXPECT_TRUE(d.events.empty());
        ASSERT_TRUE(d.error);
        EXPECT_EQ(*d.error, c.error);
        EXPECT_EQ(mock.requestCount(), 1u);
        EXPECT_TRUE(t.waits.empty());
    }
}

TEST(StreamingService, EventStreamMediaTypeIsReadWithParametersAndInAnyCase) {
    MockUpstream mock;
    mock.enqueue(
        MockResponse::sse("data: a\n\n").withHeader("Content-Type", "Text/Event-Stream; charset=utf-8"));
    Transport t;
    auto stream = t.service.sseEvents(post(mock), ProviderID::xai);
    auto d = drain(*stream);
    EXPECT_EQ(d.error, std::nullopt);
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].data, "a");
}

// The consumer of a stream whose large error body is read off the worker may be cancelled (its
// client resets) while that read waits in the pool's queue: it gets `cancelled` once the read has
// ended on the pool, and so does every later call.
TEST(StreamingService, AStreamCancelledWhileItsErrorBodyIsReadEndsCancelled) {
    MockUpstream mock;
    mock.enqueue(MockResponse::json(
        200, R"({"error":{"message":"slow down","code":429}})" + std::string(300 * 1024, ' ')));
    Transport t;
    auto stream = t.service.sseEvents(post(mock), ProviderID::xai);
    std::optional<velmo::test::BusyOffloadPool> busy(std::in_place);
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::optional<StreamResult> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await stream->next()); },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    while (!result && velmo::providers::OffloadPool::shared().queuedJobs() == 0) {
        io.run_for(1ms);
        io.restart();
    }
    cancel.emit(asio::cancellation_type::terminal);
    busy.reset();
    io.run();

    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), ProviderError::cancelled());
    auto after = nextOf(*stream);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), ProviderError::cancelled());
}

TEST(StreamingService, StreamResetMidwayDeliversEarlierEventsThenANetworkError) {
    MockUpstream mock;
    MockResponse r = MockResponse::sse("data: 1\n\ndata: 2\n\ndata: part", 4);
    r.end = MockResponse::End::reset;
    mock.enqueue(r);
    Transport t;
    auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
    auto d = drain(*stream);
    EXPECT_EQ(d.events, (std::vector<SSEEvent>{{std::nullopt, "1"}, {std::nullopt, "2"}}));
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->kind(), Kind::networkError);
    EXPECT_FALSE(d.error->underlying().timedOut);
}

TEST(StreamingService, DroppingAStreamRemovesTheTransfer) {
    MockUpstream mock;
    MockResponse r = MockResponse::sse("data: first\n\n");
    r.end = MockResponse::End::hold;
    mock.enqueue(r);
    Transport t;
    auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
    auto first = nextOf(*stream);
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ((*first)->data, "first");
    stream.reset();
    EXPECT_TRUE(mock.waitForDisconnects(1));
}

TEST(StreamingService, CancellingTheConsumerRemovesTheTransfer) {
    MockUpstream mock;
    MockResponse r = MockResponse::sse("data: first\n\n");
    r.end = MockResponse::End::hold;
    mock.enqueue(r);
    MockResponse slow = MockResponse::json(200, "{}");
    slow.pieces.clear();
    slow.chunked = true;
    slow.end = MockResponse::End::hold;  // headers, then nothing
    mock.enqueue(slow);
    Transport t;

    asio::io_context io;
    asio::cancellation_signal streamCancel, postCancel;
    std::optional<StreamResult> secondEvent;
    std::atomic<bool> firstSeen{false};
    std::optional<velmo::Result<std::string, ProviderError>> posted;
    auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto first = co_await stream->next();
            EXPECT_TRUE(first.ok() && first->has_value());
            firstSeen = true;
            secondEvent.emplace(co_await stream->next());  // waits until cancelled
        },
        asio::bind_cancellation_slot(streamCancel.slot(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        }));
    ASSERT_TRUE(mock.waitForRequests(1));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            posted.emplace(co_await t.service.postJSON(post(mock), ProviderID::openai));
        },
        asio::bind_cancellation_slot(postCancel.slot(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        }));
    std::thread canceller([&] {
        // Both calls are in flight once the mock has seen both requests.
        mock.waitForRequests(2);
        while (!firstSeen) std::this_thread::sleep_for(1ms);
        asio::post(io, [&] {
            streamCancel.emit(asio::cancellation_type::terminal);
            postCancel.emit(asio::cancellation_type::terminal);
        });
    });
    io.run();
    canceller.join();

    ASSERT_TRUE(secondEvent);
    ASSERT_FALSE(secondEvent->ok());
    EXPECT_EQ(secondEvent->error(), ProviderError::cancelled());
    ASSERT_TRUE(posted);
    ASSERT_FALSE(posted->ok());
    EXPECT_EQ(posted->error(), ProviderError::cancelled());
    EXPECT_TRUE(mock.waitForDisconnects(2));
    // The stream stays cancelled.
    auto after = nextOf(*stream);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), ProviderError::cancelled());
}

// A body that never ends: `first`, then `piece` again and again.
MockResponse endless(int status, std::string contentType, std::string first, std::string piece) {
    MockResponse r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(contentType)}};
    r.generator = [first = std::move(first), piece = std::move(piece)](
                      std::size_t n) -> std::optional<std::string> { return n == 0 ? first : piece; };
    return r;
}

TEST(StreamingService, AnswersPastTheirLimitsEndTheExchangeAsInvalid) {
    StreamingService::Options::AnswerLimits limits;
    limits.bodyBytes = 4096;
    limits.errorBodyBytes = 1024;
    limits.lineBytes = 2048;
    limits.eventBytes = 4096;

    struct BufferedCase {
        MockResponse answer;
        std::string why;
    };
    const BufferedCase buffered[] = {
        {endless(200, "application/json", "{\"a\":\"", std::string(500, 'x')),
         "an answer larger than 4096 bytes"},
        // An error body is not retried past its limit (a 503 would be, three times).
        {endless(503, "application/json", "{\"error\":\"", std::string(500, 'x')),
         "an error answer larger than 1024 bytes"},
    };
    for (const auto& c : buffered) {
        MockUpstream mock;
        mock.enqueue(c.answer);
        Transport t(64 * 1024, limits);
        auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::openai));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ProviderError::invalidResponse(ProviderID::openai, c.why));
        EXPECT_EQ(mock.requestCount(), 1u);
    }

    struct StreamCase {
        MockResponse answer;
        std::string why;
    };
    const StreamCase streams[] = {
        {endless(200, "text/event-stream", "data: ok\n\ndata: ", std::string(300, 'y')),
         "an event-stream line longer than 2048 bytes"},
        {endless(200, "text/event-stream", "data: ok\n\n", "data: " + std::string(300, 'z') + "\n"),
         "an event larger than 4096 bytes"},
        {endless(500, "application/json", "{", std::string(300, 'e')),
         "an error answer larger than 1024 bytes"},
    };
    for (const auto& c : streams) {
        MockUpstream mock;
        mock.enqueue(c.answer);
        Transport t(64 * 1024, limits);
        auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
        auto d = drain(*stream);
        ASSERT_TRUE(d.error);
        EXPECT_EQ(*d.error, ProviderError::invalidResponse(ProviderID::openai, c.why));
        // What came before the limit was delivered.
        if (c.answer.status == 200) {
            ASSERT_EQ(d.events.size(), 1u);
            EXPECT_EQ(d.events[0].data, "ok");
        }
    }
}

// An announced length the process cannot take room for ends the exchange with a clear reason
// instead of throwing through the transfer's callbacks.
TEST(StreamingService, AnAnswerThatCannotBeHeldEndsTheExchangeAsInvalid) {
    StreamingService::Options::AnswerLimits limits;
    limits.bodyBytes = std::numeric_limits<std::size_t>::max();
    MockUpstream mock;
    MockResponse answer = MockResponse::json(200, "{}");
    answer.chunked = true;  // the framing; the announced length below is only read for the room
    answer.withHeader("Content-Length", "9223372036854775807");
    mock.enqueue(answer);
    Transport t(64 * 1024, limits);
    auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::openai));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              ProviderError::invalidResponse(ProviderID::openai, "an answer too large to hold in memory"));
}

// An answer with no announced length takes room for its cap once it is large; with no cap (or
// more than can be had at once) it grows step by step and still arrives whole.
TEST(StreamingService, ALargeAnswerWithNoLengthArrivesWhole) {
    std::string body = "{\"a\":\"" + std::string(3 * 1024 * 1024, 'x') + "\"}";
    for (const std::size_t cap : {std::size_t{8 * 1024 * 1024}, std::numeric_limits<std::size_t>::max()}) {
        StreamingService::Options::AnswerLimits limits;
        limits.bodyBytes = cap;
        MockUpstream mock;
        MockResponse answer = MockResponse::json(200, body);
        answer.chunked = true;
        mock.enqueue(answer);
        Transport t(64 * 1024, limits);
        auto r = runAwaitable(t.service.postJSON(post(mock), ProviderID::openai));
        ASSERT_TRUE(r.ok()) << cap;
        EXPECT_TRUE(*r == body) << cap;
    }
}

TEST(StreamingService, SlowConsumerPausesTheTransferInsteadOfBuffering) {
    constexpr std::size_t kEvents = 3000;
    const std::string payload(1000, 'x');
    MockUpstream mock;
    MockResponse r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.generator = [&](std::size_t n) -> std::optional<std::string> {
        if (n >= kEvents) return std::nullopt;
        return "data: " + std::to_string(n) + " " + payload + "\n\n";
    };
    mock.enqueue(r);

    constexpr std::size_t kLimit = 16 * 1024;
    Transport t(kLimit);
    auto stream = t.service.sseEvents(post(mock), ProviderID::openai);
    auto first = nextOf(*stream);
    ASSERT_TRUE(first.ok() && first->has_value());
    // Stay away long enough for an unpaused transfer to take in megabytes.
    std::this_thread::sleep_for(300ms);
    auto d = drain(*stream);
    ASSERT_FALSE(d.error);
    ASSERT_EQ(d.events.size(), kEvents - 1);
    for (std::size_t i = 0; i < d.events.size(); ++i)
        ASSERT_EQ(d.events[i].data, std::to_string(i + 1) + " " + payload);
    // At most the limit plus what one delivery of libcurl can add (16 KiB of body).
    EXPECT_LE(stream->bufferHighWater(), kLimit + 20 * 1024);
}

TEST(StreamingService, ConcurrentCallsThroughTheSharedInstance) {
    MockUpstream mock;
    mock.setHandler([](const velmo::test::MockRequest& req) {
        if (req.header("Accept")) return MockResponse::sse("data: " + req.body + "\n\n", 5, 1ms);
        return MockResponse::json(200, req.body);
    });
    auto& service = StreamingService::shared();
    constexpr int kCalls = 12;
    std::atomic<int> good{0};
    asio::io_context io;
    for (int i = 0; i < kCalls; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto request = post(mock);
                request.body = "call-" + std::to_string(i);
                if (i % 2) {
                    request.headers.emplace_back("Accept", "text/event-stream");
                    auto s = service.sseEvents(request, ProviderID::openai);
                    auto e = co_await s->next();
                    if (e.ok() && *e && (*e)->data == request.body) ++good;
                } else {
                    auto r = co_await service.postJSON(request, ProviderID::openai);
                    if (r.ok() && *r == request.body) ++good;
                }
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    }
    io.run();
    EXPECT_EQ(good.load(), kCalls);
}

// Exchanges started on an event-loop worker run on that worker's own transport loop. A service
// destroyed on one worker must not wait for another: here the other worker is itself waiting for
// the destruction to finish, so waiting would never end. The exchange still ends as cancelled.
TEST(StreamingService, DestroyedOnOneWorkerWhileAnExchangeRunsOnAnother) {
    auto& loop = velmo::providers::EventLoop::shared();
    ASSERT_GE(loop.threadCount(), 2u);
    MockUpstream mock;
    MockResponse silent = MockResponse::json(200, "{}");
    silent.pieces.clear();
    silent.chunked = true;
    silent.end = MockResponse::End::hold;
    mock.enqueue(silent);
    auto service = std::make_unique<StreamingService>();

    std::promise<velmo::Result<std::string, ProviderError>> result;
    auto call = [&]() -> asio::awaitable<void> {
        auto request = post(mock);
        result.set_value(co_await service->postJSON(std::move(request), ProviderID::openai));
    };
    asio::co_spawn(loop.contextAt(1), call(), asio::detached);
    ASSERT_TRUE(mock.waitForRequests(1));

    std::promise<void> destroyed;
    std::shared_future<void> destroyedFuture = destroyed.get_future().share();
    asio::post(loop.contextAt(1), [destroyedFuture] { destroyedFuture.wait(); });
    asio::post(loop.contextAt(0), [&service, &destroyed] {
        service.reset();
        destroyed.set_value();
    });
    auto outcome = result.get_future();
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready)
        << "the destruction waited for the busy worker";
    auto r = outcome.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Kind::cancelled);
}

// A stream dropped in the same turn of the worker that started it (its client left while the
// request was built), with a body too large to go out at once: the transfers after it still run.
TEST(StreamingService, StreamsDroppedAsTheyStartLeaveLaterOnesRunning) {
    MockUpstream mock;
    mock.setHandler([](const velmo::test::MockRequest&) { return MockResponse::sse("data: one\n\n"); });
    auto& loop = velmo::providers::EventLoop::shared();
    UpstreamRequest large = post(mock);
    large.body =
        R"({"model":"m","messages":[{"role":"user","content":")" + std::string(400 * 1024, 'q') + R"("}]})";
    for (int round = 0; round < 40; ++round) {
        std::promise<void> done;
        asio::post(loop.contextAt(0), [&] {
            for (int i = 0; i < 4; ++i)
                StreamingService::shared().sseEvents(large, ProviderID::openai).reset();
            done.set_value();
        });
        done.get_future().wait();
        std::promise<std::string> got;
        auto future = got.get_future();
        asio::co_spawn(
            loop.contextAt(0),
            [&]() -> asio::awaitable<void> {
                auto stream = StreamingService::shared().sseEvents(large, ProviderID::openai);
                auto first = co_await stream->next();
                got.set_value(!first   ? first.error().errorDescription()
                              : *first ? (*first)->data
                                       : "no event");
            },
            asio::detached);
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "round " << round;
        EXPECT_EQ(future.get(), "one");
    }
}

// libcurl may close the socket of a transfer removed while it still connects without our close
// callback, and its number then comes back with the next socket made: a connection's, through the
// open-socket callback, or, unannounced, the threaded resolver's socket pair when a host name has
// to be looked up (which libcurl closes unannounced too). Whichever path brings the number back,
// the new socket is watched: every transfer ends, answered or refused, and none waits out its idle
// limit behind the watch of a socket that is gone.
TEST(StreamingService, ASocketClosedUnseenNeverHoldsUpTheNextOneOfItsNumber) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host, nullptr, nullptr, &addresses) != 0)
        GTEST_SKIP() << "this machine's own name does not resolve";
    freeaddrinfo(addresses);

    MockUpstream mock;
    mock.setHandler([](const velmo::test::MockRequest&) { return MockResponse::sse("data: one\n\n"); });
    auto& loop = velmo::providers::EventLoop::shared();
    // Dropped as they start, before their connections are made; nothing listens there, so no
    // socket of this process is opened in answer meanwhile.
    UpstreamRequest dropped;
    dropped.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1/chat/completions";
    dropped.body =
        R"({"model":"m","messages":[{"role":"user","content":")" + std::string(400 * 1024, 'q') + R"("}]})";
    // One connection pool for every round, so that what a round leaves behind meets the next one.
    Transport transport;
    for (int round = 0; round < 16; ++round) {
        // Odd rounds look a name up: a port not asked before is not in libcurl's host cache, so
        // each of them makes a new socket pair. Only the mock's port answers.
        const bool byName = round % 2 == 1;
        SCOPED_TRACE(std::string(byName ? "by name" : "by address") + ", round " + std::to_string(round));
        UpstreamRequest next = post(mock);
        if (byName) {
            const std::uint16_t port = round == 1 ? mock.port() : closedPort();
            next.url = "http://" + std::string(host) + ":" + std::to_string(port) + "/v1/chat/completions";
        }
        next.timeout = 10s;  // a socket never watched ends here, as a time-out
        std::promise<std::string> got;
        auto future = got.get_future();
        asio::post(loop.contextAt(0), [&] {
            for (int i = 0; i < 4; ++i) transport.service.sseEvents(dropped, ProviderID::openai).reset();
            // Started in the same turn, so its first socket takes the lowest number given back.
            std::shared_ptr<SSEStream> stream = transport.service.sseEvents(next, ProviderID::openai);
            asio::co_spawn(
                loop.contextAt(0),
                [&got, stream]() mutable -> asio::awaitable<void> {
                    auto first = co_await stream->next();
                    std::string outcome =
                        !first   ? (first.error().underlying().timedOut ? "timed out" : "refused")
                        : *first ? (*first)->data
                                 : "no event";
                    stream.reset();
                    got.set_value(std::move(outcome));
                },
                asio::detached);
        });
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        const std::string outcome = future.get();
        if (!byName || round == 1) {
            EXPECT_EQ(outcome, "one");
        } else {
            EXPECT_EQ(outcome, "refused");
        }
    }
}
