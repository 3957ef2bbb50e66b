#include "gateway/http/HTTPServer.h"

#include "ServerHarness.h"
#include "gateway/http/RequestParser.h"
#include "gateway/http/ResponseWriter.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using namespace test;
using providers::EventLoop;

TEST(HTTPServer, KeepsOrClosesTheConnectionByVersionAndConnectionField) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(echoHandler(recorder));
    const struct {
        const char* request;
        std::string answer;
        bool kept;
    } cases[] = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", okAnswer("/a", "keep-alive"), true},
        {"GET /b HTTP/1.1\r\nConnection: close\r\n\r\n", okAnswer("/b", "close"), false},
        {"GET /c HTTP/1.0\r\n\r\n", okAnswer("/c", "close", "HTTP/1.0"), false},
        {"GET /d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", okAnswer("/d", "keep-alive", "HTTP/1.0"), true},
    };
    for (const auto& c : cases) {
        RawClient client(run.port());
        client.send(c.request);
        EXPECT_EQ(client.readResponse(), c.answer) << c.request;
        if (c.kept) {
            // The same connection serves the next request.
            client.send("GET /again HTTP/1.1\r\n\r\n");
            EXPECT_EQ(client.readResponse(), okAnswer("/again", "keep-alive")) << c.request;
        } else {
            EXPECT_TRUE(client.closedByServer()) << c.request;
        }
    }
}

TEST(HTTPServer, HandsTheRequestOverAsReceived) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run([recorder](RouteRequest r) -> asio::awaitable<RouteResult> {
        recorder->add(r);
        co_return textAnswer("hello");
    });
    RawClient client(run.port());
    client.send(
        "POST /v1/models/openai%2Fgpt?x=1 HTTP/1.1\r\nHost: localhost\r\nauthorization: Bearer t\r\n"
        "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
    EXPECT_EQ(client.readResponse(), okAnswer("hello", "keep-alive"));
    client.send("PROPFIND /p HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse(), okAnswer("hello", "keep-alive"));
    client.send("DELETE /d HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.readResponse(), okAnswer("hello", "keep-alive"));

    const auto seen = recorder->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, HTTPMethod::Kind::POST);
    EXPECT_EQ(seen[0].uri, "/v1/models/openai%2Fgpt?x=1");
    EXPECT_EQ(seen[0].path(), "/v1/models/openai%2Fgpt");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(seen[0].headers.front().first, "Host");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    EXPECT_EQ(seen[1].method, HTTPMethod::Kind::other);
    EXPECT_EQ(seen[1].method.text, "PROPFIND");
    EXPECT_EQ(seen[2].method.text, "DELETE");
    EXPECT_TRUE(seen[2].body.empty());
}

TEST(HTTPServer, HeadRequestGetsLengthButNoBody) {
    ServerRun run([](RouteRequest) -> asio::awaitable<RouteResult> { co_return textAnswer("hello"); });
    RawClient client(run.port());
    client.send("HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n";
    // The GET answer follows the HEAD answer's head directly: no body bytes in between.
    client.shutdownWrite();
    EXPECT_EQ(client.readUntilClose(), head + okAnswer("hello", "keep-alive"));
}

TEST(HTTPServer, PipelinedRequestsWaitForThePreviousAnswer) {
    auto recorder = std::make_shared<Recorder>();
    auto gate = std::make_shared<Gate>();
    ServerRun run([recorder, gate](RouteRequest r) -> asio::awaitable<RouteResult> {
        recorder->add(r);
        if (r.uri == "/slow") co_await gate->wait();
        co_return textAnswer(r.uri);
    });
    RawClient client(run.port());
    client.send(
        "GET /slow HTTP/1.1\r\n\r\nPOST /fast HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /last "
        "HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(1);
    EXPECT_EQ(recorder->count(), 1u);  // the second request is held while the first is answered
    gate->release();
    EXPECT_EQ(client.readResponse(), okAnswer("/slow", "keep-alive"));
    EXPECT_EQ(client.readResponse(), okAnswer("/fast", "keep-alive"));
    EXPECT_EQ(client.readResponse(), okAnswer("/last", "keep-alive"));
    const auto seen = recorder->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].body, "hi");
}

// Open connections are spread over the event-loop workers, fewest first: as many concurrent
// connections as workers land on different workers, and each one moved off the accepting worker
// serves its request there.
TEST(HTTPServer, ConcurrentConnectionsAreSpreadOverTheWorkers) {
    const std::size_t workers = EventLoop::shared().threadCount();
    auto gate = std::make_shared<Gate>();
    std::mutex mutex;
    std::set<std::size_t> seen;
    ServerRun run([&](RouteRequest) -> asio::awaitable<RouteResult> {
        {
            std::lock_guard lock(mutex);
            seen.insert(EventLoop::currentWorker());
        }
        co_await gate->wait();
        co_return textAnswer("done");
    });
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < workers; ++i) {
        clients.push_back(std::make_unique<RawClient>(run.port()));
        clients.back()->send("GET / HTTP/1.1\r\n\r\n");
        gate->waitUntilEntered(static_cast<int>(i + 1));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.size(), workers);
        EXPECT_FALSE(seen.count(EventLoop::npos));
    }
    gate->release();
    for (auto& c : clients) EXPECT_NE(c->readResponse().find("done"), std::string::npos);
}

// A handler that waits for ever unless released, and a stream body that writes one frame and then
// waits the same way.
HTTPServer::Handler heldHandler(std::shared_ptr<Gate> gate) {
    return [gate](RouteRequest r) -> asio::awaitable<RouteResult> {
        if (r.uri == "/hold") {
            co_await gate->wait();
            co_return textAnswer("late");
        }
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [gate](SSEWriter& w) -> asio::awaitable<void> {
                                          co_await w.send("first");
                                          co_await gate->wait();
                                          co_await w.send("late");
                                      });
    };
}

TEST(HTTPServer, ClientLeavingCancelsTheRunningHandlerOrStreamAtOnce) {
    // The client leaves while the handler or the stream body waits, with nothing being written to
    // it: with a reset, or with a plain close told from a half-close by the reset a probe brings
    // back (a comment line in a stream, the interim answer to a request that expects one).
    enum class How { close, reset };
    struct Case {
        const char* request;
        How how;
    };
    const Case cases[] = {
        {"GET /hold HTTP/1.1\r\n\r\n", How::reset},
        {"GET /hold HTTP/1.0\r\n\r\n", How::reset},
        {"GET /hold HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", How::close},
        {"GET /stream HTTP/1.1\r\n\r\n", How::close},
        {"GET /stream HTTP/1.1\r\n\r\n", How::reset},
        {"GET /stream HTTP/1.0\r\n\r\n", How::close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << (c.how == How::close ? " close" : " reset"));
        auto gate = std::make_shared<Gate>();
        ServerRun run(heldHandler(gate));
        RawClient client(run.port());
        client.send(c.request);
        gate->waitUntilEntered(1);
        if (std::string_view(c.request).starts_with("GET /stream")) {
            ASSERT_TRUE(client.readUntil("data: first\n\n"));
        }
        if (c.how == How::close) client.close();
        if (c.how == How::reset) client.reset();
        gate->waitUntilCancelled(1);  // hangs here if the departure goes unnoticed
    }
}

TEST(HTTPServer, AClientThatShutsDownItsSendingSideStillGetsItsAnswer) {
    // The half-close arrives while the handler or the stream body waits. The probe that tells it
    // from a hang-up is a comment line inside the event stream (also on HTTP/1.0), and before the
    // answer the interim answer only to a request that asked for one: no other client (Node's
    // fetch, an HTTP/1.0 client) is sent an interim answer it may take for a bad one. The answer
    // then follows whole, as the connection's last, and the connection closes.
    struct Case {
        const char* request;
        const char* probe;  // what the client gets once the server has seen the end of its input
        std::string rest;   // what follows once the handler is released
    };
    const Case cases[] = {
        {"GET /hold HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n",
         okAnswer("late", "close")},
        {"GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n", nullptr, okAnswer("late", "close")},
        {"GET /hold HTTP/1.0\r\n\r\n", nullptr, okAnswer("late", "close", "HTTP/1.0")},
        {"GET /stream HTTP/1.1\r\n\r\n", "3\r\n:\n\n\r\n", "c\r\ndata: late\n\n\r\n0\r\n\r\n"},
        {"GET /stream HTTP/1.0\r\n\r\n", ":\n\n", "data: late\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto gate = std::make_shared<Gate>();
        ServerRun run(heldHandler(gate));
        RawClient client(run.port());
        client.send(c.request);
        gate->waitUntilEntered(1);
        std::string before;
        if (std::string_view(c.request).starts_with("GET /stream")) {
            ASSERT_TRUE(client.readUntil("data: first\n\n"));
            before = client.takePending();
        }
        client.shutdownWrite();
        if (c.probe) {
            ASSERT_TRUE(client.readUntil(c.probe));
            EXPECT_EQ(client.takePending(), c.probe);
        } else {
            // Time for the server to see the end of input (and to write a probe, were one due).
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        gate->release();
        EXPECT_EQ(client.readUntilClose(), c.rest);
        EXPECT_EQ(gate->cancelled(), 0);
    }
}

TEST(HTTPServer, PipelinedBytesArrivingWhileAHandlerRunsAreKeptForTheNextRequest) {
    // The next request arrives while the first handler waits, and the client then shuts down its
    // sending side: it still reads, so both requests are answered in order before the close.
    auto recorder = std::make_shared<Recorder>();
    auto gate = std::make_shared<Gate>();
    ServerRun run([recorder, gate](RouteRequest r) -> asio::awaitable<RouteResult> {
        recorder->add(r);
        if (r.uri == "/slow") co_await gate->wait();
        co_return textAnswer(r.uri);
    });
    RawClient client(run.port());
    client.send("GET /slow HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(1);
    client.send("POST /next HTTP/1.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
    client.shutdownWrite();
    gate->release();
    // The first answer is not the last: a request is held behind it.
    EXPECT_EQ(client.readUntilClose(), okAnswer("/slow", "keep-alive") + okAnswer("/next", "close"));
    EXPECT_EQ(gate->cancelled(), 0);
    const auto seen = recorder->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "body");
}

std::string expected413(std::string_view version) {
    const std::string body =
        R"({"error":{"message":"Request body exceeds the 32 MB limit.","type":"invalid_request_error"}})";
    return std::string(version) +
           " 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HTTPServer, BodyOfExactlyTheLimitReachesTheHandler) {
    ServerRun run([](RouteRequest r) -> asio::awaitable<RouteResult> {
        const bool allA = std::all_of(r.body.begin(), r.body.end(), [](char c) { return c == 'a'; });
        co_return textAnswer(std::to_string(r.body.size()) + (allA ? " a" : " mixed"));
    });
    RawClient client(run.port());
    client.send("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n");
    client.send(std::string(kMaxBodyBytes, 'a'));
    EXPECT_EQ(client.readResponse(), okAnswer("33554432 a", "keep-alive"));
}

TEST(HTTPServer, OversizedBodyIsAnswered413AtItsHeadOrOnceItPassesTheLimit) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(echoHandler(recorder));
    {
        // An announced length past the limit is refused before any byte of the body is sent; the
        // connection closes once the short drain is over.
        RawClient client(run.port());
        client.send("POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: " +
                    std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n");
        EXPECT_EQ(client.readResponse(), expected413("HTTP/1.1"));
        EXPECT_TRUE(client.closedByServer());
    }
    {
        // Counted after transfer decoding, over several chunks, on HTTP/1.0.
        RawClient client(run.port());
        client.send("POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk(1 << 20, 'c');
        for (int i = 0; i < 32; ++i) client.send("100000\r\n" + chunk + "\r\n");
        client.send("1\r\nc\r\n0\r\n\r\n");
        EXPECT_EQ(client.readUntilClose(), expected413("HTTP/1.0"));
    }
    EXPECT_EQ(recorder->count(), 0u);
}

// Answers with the body's size, recording the request first.
HTTPServer::Handler sizeHandler(std::shared_ptr<Recorder> recorder) {
    return [recorder](RouteRequest r) -> asio::awaitable<RouteResult> {
        recorder->add(r);
        co_return textAnswer(std::to_string(r.body.size()));
    };
}

TEST(HTTPServer, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(sizeHandler(recorder));
    RawClient client(run.port());
    client.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    ASSERT_TRUE(client.readUntil("HTTP/1.1 100 Continue\r\n\r\n"));
    EXPECT_EQ(client.takePending(), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("hello");
    EXPECT_EQ(client.readResponse(), okAnswer("5", "keep-alive"));

    // Nothing to continue: a request without a body, or one on HTTP/1.0, gets only its answer.
    client.send("GET /x HTTP/1.1\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.readResponse(), okAnswer("0", "keep-alive"));
    RawClient old(run.port());
    old.send("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_EQ(old.readResponse(), okAnswer("2", "close", "HTTP/1.0"));
}

TEST(HTTPServer, HeadCheckRefusesARequestBeforeItsBodyIsKept) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    server->setHeadCheck([](const RouteRequest& head) -> std::optional<RouteResult> {
        if (head.header("x-deny")) return textAnswer("denied", 401);
        return std::nullopt;
    });
    ServerRun run(std::move(server));
    const std::string denied =
        "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: "
        "close\r\n\r\ndenied";
    {
        // A client waiting for "100 Continue" gets the refusal instead, and sends no body.
        RawClient client(run.port());
        client.send(
            "POST / HTTP/1.1\r\nx-deny: 1\r\nExpect: 100-continue\r\nContent-Length: 9000000\r\n\r\n");
        EXPECT_EQ(client.readUntilClose(), denied);
    }
    {
        // Otherwise the body is read and dropped, then refused.
        RawClient client(run.port());
        client.send("POST / HTTP/1.1\r\nx-deny: 1\r\nContent-Length: 70000\r\n\r\n" +
                    std::string(70000, 'z'));
        EXPECT_EQ(client.readUntilClose(), denied);
    }
    RawClient allowed(run.port());
    allowed.send("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(allowed.readResponse(), okAnswer("3", "keep-alive"));
    EXPECT_EQ(recorder->count(), 1u);
}

TEST(HTTPServer, ARefusedBodyIsDrainedPastTheTimeLimitsOfItsRequest) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.headTimeout = std::chrono::milliseconds(300);
    limits.bodyWindow = std::chrono::milliseconds(300);
    limits.bodyMinimumBytes = 1 << 20;
    limits.bodyBudget = 100'000;
    limits.smallBody = 1'000;
    server->setLimits(limits);
    ServerRun run(std::move(server));

    struct Case {
        std::string name;
        std::vector<std::string> parts;  // sent 100 ms apart
        std::string status;
    };
    const std::vector<Case> cases = {
        // Refused at its head, which arrived in two parts: the head's time limit was running.
        {"announced too large",
         {"POST / HTTP/1.1\r\n", "Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n"},
         "HTTP/1.1 413 Payload Too Large\r\n"},
        // Refused midway, once the body's pace was being checked.
        {"past the budget",
         {"POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(50'000, 'a'),
          std::string(60'000, 'a')},
         "HTTP/1.1 503 Service Unavailable\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(run.port());
        for (const std::string& part : c.parts) {
            EXPECT_TRUE(client.send(part));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The client goes on sending its body for longer than those limits: what it sends is
        // still read and dropped, so the connection is not reset under it.
        int sent = 0;
        for (; sent < 10 && client.send(std::string(4096, 'x')); ++sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sent, 10);
        client.shutdownWrite();
        const std::string answer = client.readUntilClose();
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
    }
    EXPECT_EQ(recorder->count(), 0u);
}

// Clients whose bodies were refused close (or reset) right around the moment the drain's time
// limit runs out, many at once: the drain's reads and its time limit may end in the same turn, and
// nothing of either may run after the connection is gone (the sanitizer build checks that).
TEST(HTTPServer, ClientsLeavingAsTheDrainOfARefusedBodyEndsLeaveNothingBehind) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.refusedBodyDrainTime = std::chrono::milliseconds(20);
    server->setLimits(limits);
    ServerRun run(std::move(server));
    const int port = run.port();
    const std::string head =
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n";

    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                RawClient client(port);
                client.send(head);
                if (!client.readUntil("\r\n\r\n")) continue;
                ++answered;
                // Some send a little of the body, so that a read is pending or just completing
                // when the limit fires; then they leave 0-36 ms after the answer.
                if ((i + t) % 2 == 0) client.send(std::string(1024, 'x'));
                std::this_thread::sleep_for(std::chrono::milliseconds((i * 4 + t) % 37));
                if (i % 3 == 0)
                    client.reset();
                else
                    client.close();
            }
        });
    }
    for (std::thread& c : clients) c.join();
    EXPECT_EQ(answered.load(), 8 * 40);
    EXPECT_EQ(recorder->count(), 0u);

    // The server still answers, and a drain still ends by its time limit under a client that keeps
    // its connection open and silent.
    RawClient silent(port);
    silent.send(head);
    EXPECT_TRUE(silent.readUntilClose().starts_with("HTTP/1.1 413 "));
    RawClient after(port);
    after.send("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_EQ(after.readResponse(), okAnswer("2", "keep-alive"));
}

TEST(HTTPServer, BodyBudgetRefusesANewLargeBodyWhileTheOthersGoOn) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.bodyBudget = 1'000'000;
    limits.smallBody = 1'000;
    server->setLimits(limits);
    ServerRun run(std::move(server));
    const std::string refusedBody =
        R"({"error":{"message":"The router is already holding as many request bodies as it allows; retry shortly.","type":"server_error"}})";
    const std::string refused =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(refusedBody.size()) + "\r\nConnection: close\r\n\r\n" + refusedBody;

    // A holds 800,000 bytes of the budget (and its head and read buffer), charged as they arrive,
    // while the rest of its body is still on the way.
    RawClient a(run.port());
    a.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 900000\r\n\r\n");
    ASSERT_TRUE(a.readUntil("100 Continue\r\n\r\n"));
    EXPECT_EQ(a.takePending(), "HTTP/1.1 100 Continue\r\n\r\n");
    a.send(std::string(800000, 'a'));
    // Until the server has read A's bytes, a newcomer's body may still fit; taken then, its
    // share would leave no room for the rest of A. So the newcomers come once A is counted.
    for (int i = 0; i < 500 && run.server().bodyBudgetHeldForTesting() < 800000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(run.server().bodyBudgetHeldForTesting(), 800000u);

    // A new large body, announced or chunked, does not fit once its bytes pass the budget. (A's
    // bytes are counted when the server has read them: until then a body may still fit, and the
    // attempt, answered and closed, is made again.)
    auto refusedOnceAIsCounted = [&](const std::function<std::string()>& attempt) {
        std::string answer;
        for (int i = 0; i < 100 && answer != refused; ++i) {
            answer = attempt();
            if (answer != refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return answer;
    };
    EXPECT_EQ(refusedOnceAIsCounted([&] {
                  RawClient b(run.port());
                  b.send(
                      "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 300000\r\n"
                      "Connection: close\r\n\r\n");
                  if (!b.readUntil("\r\n\r\n")) return b.takePending();
                  const std::string first = b.takePending();
                  if (first != "HTTP/1.1 100 Continue\r\n\r\n") return first;
                  b.send(std::string(300000, 'b'));
                  return b.readUntilClose();
              }),
              refused);
    EXPECT_EQ(refusedOnceAIsCounted([&] {
                  RawClient chunked(run.port());
                  chunked.send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                  for (int i = 0; i < 5; ++i) chunked.send("c350\r\n" + std::string(50000, 'c') + "\r\n");
                  chunked.send("0\r\n\r\n");
                  return chunked.readUntilClose();
              }),
              refused);
    {  // A small one still does.
        RawClient small(run.port());
        small.send("POST / HTTP/1.1\r\nContent-Length: 800\r\n\r\n" + std::string(800, 's'));
        EXPECT_EQ(small.readResponse(), okAnswer("800", "keep-alive"));
    }
    a.send(std::string(100000, 'a'));
    EXPECT_EQ(a.readResponse(), okAnswer("900000", "keep-alive"));

    // Once A's answer is written its share is free again. It is given back after the write, which
    // the client may see first: wait for it.
    for (int i = 0; i < 500 && run.server().bodyBudgetHeldForTesting() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(run.server().bodyBudgetHeldForTesting(), 0u);
    RawClient c(run.port());
    c.send("POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'd'));
    EXPECT_EQ(c.readResponse(), okAnswer("200000", "keep-alive"));
    std::multiset<std::size_t> sizes;
    for (const auto& r : recorder->requests())
        if (r.body.size() != 300000 && r.body.size() != 250000)
            sizes.insert(r.body.size());  // early attempts
    EXPECT_EQ(sizes, (std::multiset<std::size_t>{800, 200000, 900000}));
}

TEST(HTTPServer, AnnouncedBodiesHoldOnlyWhatHasArrivedAndMustArriveInTime) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.bodyBudget = 200'000;
    limits.smallBody = 1'000;
    limits.bodyTimeout = std::chrono::milliseconds(500);
    server->setLimits(limits);
    ServerRun run(std::move(server));

    // Four heads announce nearly the whole budget each; one sends a little, the others nothing.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<RawClient>(run.port()));
        silent.back()->send("POST / HTTP/1.1\r\nContent-Length: 190000\r\n\r\n" +
                            std::string(i == 0 ? 100 : 0, 'x'));
    }
    // A large body that arrives meanwhile fits: each of them holds its head and the page of the
    // read buffer its bytes reached, nothing for bytes never sent.
    RawClient large(run.port());
    large.send("POST / HTTP/1.1\r\nContent-Length: 120000\r\n\r\n" + std::string(120000, 'l'));
    EXPECT_EQ(large.readResponse(), okAnswer("120000", "keep-alive"));

    // The silent bodies run out of time and give their slots back.
    for (auto& client : silent) {
        const std::string answer = client->readUntilClose();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
        EXPECT_NE(answer.find("The request body did not arrive within"), std::string::npos) << answer;
    }
    EXPECT_EQ(recorder->count(), 1u);
}

// Waits (a few seconds at most) until the bytes the server's bodies hold satisfy `done`; what they
// hold then.
std::size_t bodiesHeldOnce(ServerRun& run, const std::function<bool(std::size_t)>& done) {
    std::size_t held = run.server().bodyBudgetHeldForTesting();
    for (int i = 0; i < 500 && !done(held); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = run.server().bodyBudgetHeldForTesting();
    }
    return held;
}

// Every body, however small, is charged from its head until its request ends, and whichever way
// it ends, its charge is given back.
TEST(HTTPServer, EveryBodyIsChargedUntilItsRequestEndsHoweverItEnds) {
    auto isZero = [](std::size_t held) { return held == 0; };
    auto charged = [](std::size_t held) { return held > 0; };
    struct Case {
        std::string name;
        bool paced = false;  // a short body window (64 KiB per 300 ms), else the defaults
        bool tightBudget = false;
        // Sends a request, waits until it is charged, then ends it; the connection may stay open.
        std::function<void(RawClient&, Gate&, ServerRun&)> run;
    };
    const std::vector<Case> cases = {
        {"answered, the connection kept", false, false,
         [&](RawClient& client, Gate& gate, ServerRun& run) {
             client.send("POST / HTTP/1.1\r\nx-hold: 1\r\nContent-Length: 10\r\n\r\n0123456789");
             gate.waitUntilEntered(1);
             // Held while the handler runs: its bytes, its head and a page of the read buffer.
             EXPECT_GE(run.server().bodyBudgetHeldForTesting(), 4096u + 10u);
             gate.release();
             EXPECT_EQ(client.readResponse(), okAnswer("10", "keep-alive"));
         }},
        {"reset mid-body", false, false,
         [&](RawClient& client, Gate&, ServerRun& run) {
             client.send("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x'));
             EXPECT_GT(bodiesHeldOnce(run, charged), 0u);
             client.reset();
         }},
        {"chunked, reset mid-body", false, false,
         [&](RawClient& client, Gate&, ServerRun& run) {
             client.send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
             EXPECT_GT(bodiesHeldOnce(run, charged), 0u);
             client.reset();
         }},
        {"reset while its handler runs", false, false,
         [&](RawClient& client, Gate& gate, ServerRun& run) {
             client.send("POST / HTTP/1.1\r\nx-hold: 1\r\nContent-Length: 3\r\n\r\nabc");
             gate.waitUntilEntered(1);
             EXPECT_GT(run.server().bodyBudgetHeldForTesting(), 0u);
             client.reset();
             gate.waitUntilCancelled(1);
         }},
        {"pipelined behind a held request", false, false,
         [&](RawClient& client, Gate& gate, ServerRun& run) {
             client.send(
                 "POST / HTTP/1.1\r\nx-hold: 1\r\nContent-Length: 5\r\n\r\nfirst"
                 "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nsecond");
             gate.waitUntilEntered(1);
             EXPECT_GT(run.server().bodyBudgetHeldForTesting(), 0u);
             gate.release();
             EXPECT_EQ(client.readResponse(), okAnswer("5", "keep-alive"));
             EXPECT_EQ(client.readResponse(), okAnswer("6", "keep-alive"));
         }},
        {"too slow (408)", true, false,
         [&](RawClient& client, Gate&, ServerRun& run) {
             client.send("POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(10, 'x'));
             EXPECT_GT(bodiesHeldOnce(run, charged), 0u);
             EXPECT_TRUE(client.readUntilClose().starts_with("HTTP/1.1 408 Request Timeout\r\n"));
         }},
        {"refused mid-way by the budget (given back while the rest is drained)", false, true,
         [&](RawClient& client, Gate&, ServerRun& run) {
             client.send("POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(100000, 'x'));
             EXPECT_EQ(bodiesHeldOnce(run, isZero), 0u);
             client.send(std::string(1000, 'x'));  // still read and dropped
             EXPECT_TRUE(client.readUntilClose().starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        auto server = HTTPServer::onEphemeralPortForTesting(
            "127.0.0.1", [gate](RouteRequest r) -> asio::awaitable<RouteResult> {
                if (r.header("x-hold") && !co_await gate->wait()) co_return textAnswer("cancelled");
                co_return textAnswer(std::to_string(r.body.size()));
            });
        HTTPServer::Limits limits;
        if (c.paced) limits.bodyWindow = std::chrono::milliseconds(300);
        if (c.tightBudget) {
            limits.bodyBudget = 50'000;
            limits.smallBody = 0;
        }
        server->setLimits(limits);
        ServerRun run(std::move(server));
        RawClient client(run.port());
        c.run(client, *gate, run);
        EXPECT_EQ(bodiesHeldOnce(run, isZero), 0u);
    }
}

// While a large upload holds the whole budget, small requests get in from the reserve, as many
// as it holds; large ones are refused at their head.
TEST(HTTPServer, ASmallRequestGetsInFromTheReserveWhileALargeUploadHoldsTheBudget) {
    constexpr std::size_t kBudget = 200'000;
    const std::string refusedLine = "HTTP/1.1 503 Service Unavailable\r\n";
    for (const std::size_t reserve : {std::size_t{3 * 4096}, std::size_t{0}}) {
        SCOPED_TRACE(reserve);
        auto recorder = std::make_shared<Recorder>();
        auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
        HTTPServer::Limits limits;
        limits.bodyBudget = kBudget;
        limits.smallBodyReserve = reserve;
        limits.smallBody = 4096;
        // The upload is sent in small steps, each awaited: on a loaded machine it must not fall
        // below the body's minimum rate (its 408 would free the budget this test fills).
        limits.bodyMinimumBytes = 1;
        server->setLimits(limits);
        ServerRun run(std::move(server));

        // The upload takes the budget until less than a page of it is left: each request's charge
        // counts at least the page of the read buffer its bytes reach.
        RawClient upload(run.port());
        upload.send("POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(100'000, 'u'));
        std::size_t held = bodiesHeldOnce(run, [](std::size_t h) { return h >= 100'000; });
        for (int i = 0; i < 200 && kBudget - held >= 4096; ++i) {
            ASSERT_TRUE(upload.send(std::string(1000, 'u')));
            held = bodiesHeldOnce(run, [held](std::size_t h) { return h >= held + 1000; });
        }
        ASSERT_LT(kBudget - held, 4096u);

        auto statusLine = [](RawClient& client) {
            if (!client.readUntil("\r\n")) return client.takePending();
            const std::string pending = client.takePending();
            return pending.substr(0, pending.find("\r\n") + 2);
        };
        RawClient small(run.port());
        small.send("POST / HTTP/1.1\r\nContent-Length: 800\r\n\r\n" + std::string(800, 's'));
        RawClient large(run.port());
        large.send("POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
        EXPECT_EQ(statusLine(large), refusedLine);
        if (reserve == 0) {
            EXPECT_EQ(statusLine(small), refusedLine);
            continue;
        }
        EXPECT_EQ(small.readResponse(), okAnswer("800", "keep-alive"));
        // Its charge is given back once its answer is written, which the client may see first:
        // wait, so that each arrival below is measured against the upload's charge alone.
        ASSERT_LE(bodiesHeldOnce(run, [held](std::size_t h) { return h <= held; }), held);

        // Small bodies still arriving hold the reserve: three fit, a fourth does not.
        std::vector<std::unique_ptr<RawClient>> arriving;
        for (int i = 0; i < 4; ++i) {
            const std::size_t before = run.server().bodyBudgetHeldForTesting();
            arriving.push_back(std::make_unique<RawClient>(run.port()));
            arriving.back()->send("POST / HTTP/1.1\r\nContent-Length: 4000\r\n\r\n" + std::string(100, 'a'));
            if (i < 3) {
                EXPECT_GT(bodiesHeldOnce(run, [before](std::size_t h) { return h > before; }), before);
            }
        }
        EXPECT_EQ(statusLine(*arriving.back()), refusedLine);
        for (auto& client : arriving) client->reset();
        upload.reset();
        EXPECT_EQ(bodiesHeldOnce(run, [](std::size_t h) { return h == 0; }), 0u);
    }
}

TEST(HTTPServer, ABodyThatFallsBelowTheMinimumRateIsAnswered408) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.bodyMinimumBytes = 64 * 1024;
    limits.bodyWindow = std::chrono::milliseconds(300);
    server->setLimits(limits);
    ServerRun run(std::move(server));

    // Part of the body, then nothing: the window ends with too little of it.
    RawClient client(run.port());
    client.send("POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(60'000, 'x'));
    const std::string answer = client.readUntilClose();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("The request body arrived too slowly: less than 64 KB in "), std::string::npos)
        << answer;
    EXPECT_EQ(recorder->count(), 0u);
}

TEST(HTTPServer, AHeadThatDoesNotArriveInTimeIsAnswered408ButIdleClientsStay) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(recorder));
    HTTPServer::Limits limits;
    limits.headTimeout = std::chrono::milliseconds(300);
    server->setLimits(limits);
    ServerRun run(std::move(server));

    RawClient idle(run.port());
    RawClient slow(run.port());
    slow.send("GET /never-finished HTTP/1.1\r\nHost: x");
    const std::string answer = slow.readUntilClose();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);

    // The idle connection, older than the slow head's time limit, is still served.
    idle.send("GET /idle HTTP/1.1\r\n\r\n");
    EXPECT_EQ(idle.readResponse(), okAnswer("/idle", "keep-alive"));
    EXPECT_EQ(recorder->count(), 1u);
}

TEST(HTTPServer, WhileMoreThanHalfTheCapIsUsedAHeadHasLessTime) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(recorder));
    HTTPServer::Limits limits;
    limits.maxConnections = 4;
    limits.headTimeout = std::chrono::milliseconds(120'000);  // past the test client's patience
    limits.busyHeadTimeout = std::chrono::milliseconds(300);
    server->setLimits(limits);
    ServerRun run(std::move(server));

    RawClient idle1(run.port()), idle2(run.port()), slow(run.port());
    // The three idle clients must be counted before the head starts.
    idle1.send("GET /1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(idle1.readResponse(), okAnswer("/1", "keep-alive"));
    slow.send("GET /never-finished HTTP/1.1\r\nHost: x");
    const std::string answer = slow.readUntilClose();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    idle2.send("GET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(idle2.readResponse(), okAnswer("/2", "keep-alive"));
}

TEST(HTTPServer, MalformedRequestsGetTheCodec400OrAClose) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(echoHandler(recorder));
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        std::string("\x00\x01\x02\xff\r\n\r\n", 8),
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET /\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET / FTP/1.1\r\n\r\n",
        "GET /a b HTTP/1.1\r\n\r\n",
        "get / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\nHost: x\n\n",
        "GET / HTTP/1.1\r\nHost\r\n\r\n",
        "GET / HTTP/1.1\r\n: no-name\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
        "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nx",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nhello\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhelloworld\r\n0\r\n\r\n",
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
        "\r\n\r\n\r\n\r\n",
        " GET / HTTP/1.1\r\n\r\n",
    };
    for (const auto& c : cases) {
        RawClient client(run.port());
        client.send(c);
        client.shutdownWrite();  // an input that is only incomplete must end with a close, not a hang
        const std::string answer = client.readUntilClose();
        EXPECT_TRUE(answer == kBadRequestAnswer || answer.empty())
            << testing::PrintToString(c) << " -> " << answer;
    }
    EXPECT_EQ(recorder->count(), 0u);

    // The server still serves.
    RawClient client(run.port());
    client.send("GET /fine HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse(), okAnswer("/fine", "keep-alive"));
}

TEST(HTTPServer, ABadRequestAfterAGoodOneIsAnsweredInOrder) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(echoHandler(recorder));
    RawClient client(run.port());
    client.send("GET /ok HTTP/1.1\r\n\r\nNOT HTTP AT ALL\r\n\r\n");
    EXPECT_EQ(client.readUntilClose(), okAnswer("/ok", "keep-alive") + std::string(kBadRequestAnswer));
}

TEST(HTTPServer, OversizedHeadIsAnswered431AndClosed) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(echoHandler(recorder));
    {
        RawClient client(run.port());
        client.send("GET / HTTP/1.1\r\nX-Big: " + std::string(kMaxHeadBytes - 100, 'b') + "\r\n\r\n");
        EXPECT_EQ(client.readResponse(), okAnswer("/", "keep-alive"));
    }
    {
        RawClient client(run.port());
        client.send("GET / HTTP/1.1\r\nX-Big: " + std::string(kMaxHeadBytes + 10, 'b') + "\r\n\r\n");
        const std::string answer = client.readUntilClose();
        EXPECT_EQ(
            answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\n",
                         0),
            0u)
            << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n\r\n{\"error\":{\"message\":\"Request header fields "
                              "exceed the 64 KB limit.\""),
                  std::string::npos)
            << answer;
    }
    EXPECT_EQ(recorder->count(), 1u);
}

TEST(HTTPServer, RequestCutShortNeverReachesTheHandler) {
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(echoHandler(recorder));
    const char* cases[] = {
        "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "GET / HTTP/1.1\r\nHost: x",
        "GET /partial-line",
    };
    for (const char* c : cases) {
        RawClient client(run.port());
        client.send(c);
        client.shutdownWrite();
        EXPECT_EQ(client.readUntilClose(), "") << c;
    }
    EXPECT_EQ(recorder->count(), 0u);

    // A whole request followed by the client's half-close is still answered.
    RawClient client(run.port());
    client.send("GET /whole HTTP/1.1\r\n\r\n");
    client.shutdownWrite();
    EXPECT_EQ(client.readUntilClose(), okAnswer("/whole", "keep-alive"));
}

}  // namespace
}  // namespace velmo::gateway
