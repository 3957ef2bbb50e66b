#include "gateway/http/HTTPServer.h"

#include "gateway/http/CannedAnswers.h"
#include "gateway/http/ClientConnection.h"
#include "gateway/http/RequestParser.h"
#include "gateway/http/ResponseWriter.h"
#include "providers/transport/EventLoop.h"
#include "support/FreePort.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using providers::EventLoop;

// ---------------------------------------------------------------------------------------------
// A blocking loopback client on a raw socket. Reads have a generous receive time-out only so that
// a broken server fails the test instead of hanging it.

class RawClient {
public:
    explicit RawClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) throw std::runtime_error("socket failed");
        timeval tv{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }

    // False when the server closed or reset the connection first (most tests then look at what
    // it answered).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    void close() {
        ::close(m_fd);
        m_fd = -1;
    }
    // Closes with a reset (RST) instead of an orderly end of the stream.
    void reset() {
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close();
    }

    // Reads until `marker` has arrived; false when the server closed first.
    bool readUntil(std::string_view marker) {
        while (m_pending.find(marker) == std::string::npos)
            if (!readMore()) return false;
        return true;
    }

    // Everything until the server closes the connection.
    std::string readUntilClose() {
        while (readMore()) {
        }
        return std::exchange(m_pending, {});
    }

    // One whole response: head, then the body by Content-Length, by chunks, or until close.
    std::string readResponse() {
        std::size_t headEnd;
        while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (!readMore()) return std::exchange(m_pending, {});
        headEnd += 4;
        const std::string lower = core::text::asciiLowercased(std::string_view(m_pending).substr(0, headEnd));
        std::size_t total;
        if (const auto cl = lower.find("\r\ncontent-length: "); cl != std::string::npos) {
            total = headEnd + std::stoul(lower.substr(cl + 18));
        } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            std::size_t pos = headEnd;
            for (;;) {
                std::size_t lineEnd;
                while ((lineEnd = m_pending.find("\r\n", pos)) == std::string::npos)
                    if (!readMore()) return std::exchange(m_pending, {});
                const std::size_t size = std::stoul(m_pending.substr(pos, lineEnd - pos), nullptr, 16);
                const std::size_t next = lineEnd + 2 + size + 2;
                while (m_pending.size() < next)
                    if (!readMore()) return std::exchange(m_pending, {});
                pos = next;
                if (size == 0) break;
            }
            total = pos;
        } else if (lower.rfind("http/1.1 204", 0) == 0) {
            total = headEnd;
        } else {
            return readUntilClose();
        }
        while (m_pending.size() < total)
            if (!readMore()) return std::exchange(m_pending, {});
        std::string out = m_pending.substr(0, total);
        m_pending.erase(0, total);
        return out;
    }

    // What has arrived and not been taken yet, taken now.
    std::string takePending() { return std::exchange(m_pending, {}); }

    // True when the server has closed the connection and sent nothing more.
    bool closedByServer() { return !readMore() && m_pending.empty(); }

private:
    bool readMore() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_pending.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ADD_FAILURE() << "read timed out";
            return false;
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    std::string m_pending;
};

// ---------------------------------------------------------------------------------------------
// Handler-side helpers.

// Collects the requests the handler saw, safely across event-loop threads.
class Recorder {
public:
    void add(const RouteRequest& r) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(r);
    }
    std::vector<RouteRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    std::mutex m_mutex;
    std::vector<RouteRequest> m_requests;
};

// Holds handlers until the test releases them; a held handler can also be cancelled by a stop.
class Gate {
public:
    // Awaited by a handler: true when released, false when the wait was cancelled.
    asio::awaitable<bool> wait() {
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                          asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(m_mutex);
            if (m_released) co_return true;
            m_waiting.push_back(timer);
            ++m_entered;
        }
        m_changed.notify_all();
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        bool released;
        {
            std::lock_guard lock(m_mutex);
            released = m_released;
            if (!released) ++m_cancelled;
        }
        m_changed.notify_all();
        co_return released;
    }

    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        for (auto& t : m_waiting) asio::post(t->get_executor(), [t] { t->cancel(); });
        m_waiting.clear();
    }

    void waitUntilEntered(int n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered >= n; });
    }

    int cancelled() {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

    void waitUntilCancelled(int n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_cancelled >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<asio::steady_timer>> m_waiting;
    bool m_released = false;
    int m_entered = 0;
    int m_cancelled = 0;
};

RouteResult textAnswer(std::string body, int code = 200) {
    return RouteResult::complete(HTTPStatus::fromCode(code), {{"Content-Type", "text/plain"}},
                                 std::move(body));
}

// Answers every request with its target as the body, recording it first.
HTTPServer::Handler echoHandler(std::shared_ptr<Recorder> recorder) {
    return [recorder](RouteRequest r) -> asio::awaitable<RouteResult> {
        recorder->add(r);
        co_return textAnswer(r.uri);
    };
}

// ---------------------------------------------------------------------------------------------
// One run of a server on the shared event loop, awaited by a coroutine the test can cancel.

class ServerRun {
public:
    explicit ServerRun(std::unique_ptr<HTTPServer> server) : m_server(std::move(server)) {
        auto state = m_outcome;
        asio::co_spawn(m_strand, m_server->run([state](int port) { state->running(port); }),
                       asio::bind_cancellation_slot(m_signal.slot(),
                                                    [state](std::exception_ptr e) { state->ended(e); }));
    }
    explicit ServerRun(HTTPServer::Handler handler)
        : ServerRun(HTTPServer::onEphemeralPortForTesting("127.0.0.1", std::move(handler))) {}

    ~ServerRun() {
        m_server->stop();
        waitEnded();
    }

    // The bound port, once listening; nothing when run ended without listening.
    std::optional<int> waitRunning() { return m_outcome->waitRunning(); }
    int port() {
        const auto p = waitRunning();
        if (!p) throw std::runtime_error("server did not start");
        return *p;
    }
    bool onRunningCalled() { return m_outcome->wasRunning(); }

    void stop() { m_server->stop(); }
    void cancel() {
        asio::post(m_strand, [this] { m_signal.emit(asio::cancellation_type::terminal); });
    }
    std::exception_ptr waitEnded() { return m_outcome->waitEnded(); }

private:
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<int> port;
        bool ended_ = false;
        std::exception_ptr error;

        void running(int p) {
            std::lock_guard lock(mutex);
            port = p;
            changed.notify_all();
        }
        void ended(std::exception_ptr e) {
            std::lock_guard lock(mutex);
            ended_ = true;
            error = e;
            changed.notify_all();
        }
        std::optional<int> waitRunning() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return port.has_value() || ended_; });
            return port;
        }
        bool wasRunning() {
            std::lock_guard lock(mutex);
            return port.has_value();
        }
        std::exception_ptr waitEnded() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ended_; });
            return error;
        }
    };

    std::unique_ptr<HTTPServer> m_server;
    asio::strand<asio::any_io_executor> m_strand{asio::make_strand(EventLoop::shared().executor())};
    asio::cancellation_signal m_signal;
    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
};

// The ServerError a run ended with (fails the test for any other outcome).
std::optional<ServerError> serverErrorOf(std::exception_ptr e) {
    if (!e) return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const ServerError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return std::nullopt;
}

std::string okAnswer(std::string_view body, std::string_view connection,
                     std::string_view version = "HTTP/1.1") {
    return std::string(version) +
           " 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + std::string(connection) + "\r\n\r\n" + std::string(body);
}

// ---------------------------------------------------------------------------------------------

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

TEST(HTTPServer, BodyBudgetRefusesANewLargeBodyWhileTheOthersGoOn) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.bodyBudget = 100'000;
    limits.alwaysAdmittedBody = 1'000;
    server->setLimits(limits);
    ServerRun run(std::move(server));
    const std::string refusedBody =
        R"({"error":{"message":"The router is already holding as many large request bodies as it allows; retry shortly.","type":"server_error"}})";
    const std::string refused =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(refusedBody.size()) + "\r\nConnection: close\r\n\r\n" + refusedBody;

    // A holds 80,000 bytes of the budget, charged as they arrive, while the rest of its body is
    // still on the way.
    RawClient a(run.port());
    a.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 90000\r\n\r\n");
    ASSERT_TRUE(a.readUntil("100 Continue\r\n\r\n"));
    EXPECT_EQ(a.takePending(), "HTTP/1.1 100 Continue\r\n\r\n");
    a.send(std::string(80000, 'a'));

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
                      "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 30000\r\n"
                      "Connection: close\r\n\r\n");
                  if (!b.readUntil("\r\n\r\n")) return b.takePending();
                  const std::string first = b.takePending();
                  if (first != "HTTP/1.1 100 Continue\r\n\r\n") return first;
                  b.send(std::string(30000, 'b'));
                  return b.readUntilClose();
              }),
              refused);
    EXPECT_EQ(refusedOnceAIsCounted([&] {
                  RawClient chunked(run.port());
                  chunked.send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                  for (int i = 0; i < 5; ++i) chunked.send("1388\r\n" + std::string(5000, 'c') + "\r\n");
                  chunked.send("0\r\n\r\n");
                  return chunked.readUntilClose();
              }),
              refused);
    {  // A small one always does.
        RawClient small(run.port());
        small.send("POST / HTTP/1.1\r\nContent-Length: 800\r\n\r\n" + std::string(800, 's'));
        EXPECT_EQ(small.readResponse(), okAnswer("800", "keep-alive"));
    }
    a.send(std::string(10000, 'a'));
    EXPECT_EQ(a.readResponse(), okAnswer("90000", "keep-alive"));

    // Once A's answer is written its share is free again.
    RawClient c(run.port());
    c.send("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'd'));
    EXPECT_EQ(c.readResponse(), okAnswer("20000", "keep-alive"));
    std::multiset<std::size_t> sizes;
    for (const auto& r : recorder->requests())
        if (r.body.size() != 30000 && r.body.size() != 25000) sizes.insert(r.body.size());  // early attempts
    EXPECT_EQ(sizes, (std::multiset<std::size_t>{800, 20000, 90000}));
}

TEST(HTTPServer, AnnouncedBodiesHoldNoBudgetAndMustArriveInTime) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", sizeHandler(recorder));
    HTTPServer::Limits limits;
    limits.bodyBudget = 100'000;
    limits.alwaysAdmittedBody = 1'000;
    limits.bodyTimeout = std::chrono::milliseconds(500);
    server->setLimits(limits);
    ServerRun run(std::move(server));

    // Four heads announce nearly the whole budget each; one sends a little, the others nothing.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<RawClient>(run.port()));
        silent.back()->send("POST / HTTP/1.1\r\nContent-Length: 90000\r\n\r\n" +
                            std::string(i == 0 ? 100 : 0, 'x'));
    }
    // A large body that arrives meanwhile fits: nothing has been charged for bytes never sent.
    RawClient large(run.port());
    large.send("POST / HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'l'));
    EXPECT_EQ(large.readResponse(), okAnswer("60000", "keep-alive"));

    // The silent bodies run out of time and give their slots back.
    for (auto& client : silent) {
        const std::string answer = client->readUntilClose();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
        EXPECT_NE(answer.find("The request body did not arrive within"), std::string::npos) << answer;
    }
    EXPECT_EQ(recorder->count(), 1u);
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

// A head check that counts the heads the server has read, so that a test can send a head and
// wait until the server has it (the connection is then receiving its body).
class HeadCounter {
public:
    HTTPServer::HeadCheck check() {
        return [this](const RouteRequest&) -> std::optional<RouteResult> {
            std::lock_guard lock(m_mutex);
            ++m_heads;
            m_changed.notify_all();
            return std::nullopt;
        };
    }

    void sendHead(RawClient& client, std::string_view head) {
        std::unique_lock lock(m_mutex);
        const int before = m_heads;
        client.send(head);
        m_changed.wait(lock, [&] { return m_heads > before; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_heads = 0;
};

// A server with room for three connections that counts the heads it reads. Its handler answers
// with the path, "/slow" only once `gate` is released.
struct ThreeSlotServer {
    explicit ThreeSlotServer(std::chrono::milliseconds newcomerGrace)
        : run(start(newcomerGrace, gate, heads)) {}

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    HeadCounter heads;
    ServerRun run;

private:
    static std::unique_ptr<HTTPServer> start(std::chrono::milliseconds newcomerGrace,
                                             std::shared_ptr<Gate> gate, HeadCounter& heads) {
        auto server = HTTPServer::onEphemeralPortForTesting(
            "127.0.0.1", [gate](RouteRequest r) -> asio::awaitable<RouteResult> {
                if (r.uri == "/slow") co_await gate->wait();
                co_return textAnswer(r.uri);
            });
        server->setHeadCheck(heads.check());
        HTTPServer::Limits limits;
        limits.maxConnections = 3;
        limits.newcomerGrace = newcomerGrace;
        server->setLimits(limits);
        return server;
    }
};

TEST(HTTPServer, AtTheCapARequestStillArrivingMakesRoomAfterTheIdleOnes) {
    ThreeSlotServer server(std::chrono::milliseconds(0));  // the order of choice alone
    auto& [gate, heads, run] = server;
    auto sendHead = [&](RawClient& client) {
        heads.sendHead(client, "POST /body HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    };
    const std::string refused = CannedAnswers::tooManyConnections();

    // Two bodies that stall after their heads (the first one's progress is older), and a request
    // being answered.
    RawClient older(run.port()), newer(run.port()), answering(run.port());
    sendHead(older);
    sendHead(newer);
    answering.send("GET /slow HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(1);

    // A newcomer takes the slot of the stalled request with the least recent progress.
    RawClient second(run.port());
    EXPECT_EQ(older.readUntilClose(), refused);
    // An idle connection (this newcomer has sent nothing yet) goes before a stalled request.
    RawClient third(run.port());
    EXPECT_TRUE(second.closedByServer());
    // Then the other stalled request.
    third.send("GET /slow HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(2);
    RawClient fourth(run.port());
    EXPECT_EQ(newer.readUntilClose(), refused);
    fourth.send("GET /slow HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(3);
    // Every slot is answering: the newcomer is refused.
    RawClient fifth(run.port());
    EXPECT_EQ(fifth.readUntilClose(), refused);
    gate->release();
    for (RawClient* c : {&answering, &third, &fourth})
        EXPECT_EQ(c->readResponse(), okAnswer("/slow", "keep-alive"));
}

TEST(HTTPServer, AtTheConnectionCapTheLongestIdleIsClosedOrTheNewcomerRefused) {
    ThreeSlotServer server(std::chrono::milliseconds(0));  // the order of choice alone
    auto& [gate, heads, run] = server;

    RawClient first(run.port());
    RawClient second(run.port());
    RawClient third(run.port());
    third.send("GET /3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(third.readResponse(), okAnswer("/3", "keep-alive"));

    // Full: the connection idle the longest makes room, the others stay.
    RawClient fourth(run.port());
    fourth.send("GET /4 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(fourth.readResponse(), okAnswer("/4", "keep-alive"));
    EXPECT_TRUE(first.closedByServer());
    second.send("GET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(second.readResponse(), okAnswer("/2", "keep-alive"));

    // With a request in progress on every connection, the newcomer is refused.
    for (RawClient* c : {&second, &third, &fourth}) c->send("GET /slow HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(3);
    RawClient fifth(run.port());
    const std::string refused = fifth.readUntilClose();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
    EXPECT_NE(refused.find("too many open connections"), std::string::npos);
    gate->release();
    for (RawClient* c : {&second, &third, &fourth})
        EXPECT_EQ(c->readResponse(), okAnswer("/slow", "keep-alive"));
}

TEST(HTTPServer, AtTheCapTheConnectionLongestWithoutProgressMakesRoomAfterTheIdleOnes) {
    HeadCounter heads;
    auto server =
        HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(std::make_shared<Recorder>()));
    server->setHeadCheck(heads.check());
    HTTPServer::Limits limits;
    limits.maxConnections = 3;
    limits.newcomerGrace = std::chrono::hours(1);
    server->setLimits(limits);
    ServerRun run(std::move(server));

    // Two connections that send nothing, then an upload whose head arrives after both were
    // accepted (connections are accepted in the order they came) and whose body then stalls.
    RawClient silent1(run.port()), silent2(run.port()), upload(run.port());
    heads.sendHead(upload, "POST /body HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Each newcomer takes the slot of a silent connection accepted before the upload (over the
    // same time it has sent less), the earliest first: a flood of silent connections does not
    // cut the upload.
    RawClient second(run.port());
    EXPECT_TRUE(silent1.closedByServer());
    RawClient third(run.port());
    EXPECT_TRUE(silent2.closedByServer());
    // The upload has now sent its head in far longer than the newcomers have been open: it makes
    // room, not a newcomer whose request is on its way.
    RawClient fourth(run.port());
    EXPECT_EQ(upload.readUntilClose(), CannedAnswers::tooManyConnections());
    for (auto [client, path] :
         {std::pair{&second, "/s"}, std::pair{&third, "/t"}, std::pair{&fourth, "/f"}}) {
        client->send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client->readResponse(), okAnswer(path, "keep-alive"));
    }
}

// One look over the connections serves several newcomers in a row; these are the changes that
// must still reorder the choice: a connection answered meanwhile goes idle, a newcomer's grace
// runs out (it is idle from then on).
TEST(HTTPServer, AtTheCapTheChoiceFollowsConnectionsThatWentIdleSinceTheLastLook) {
    ThreeSlotServer server(std::chrono::hours(1));
    auto& [gate, heads, run] = server;
    const std::string head = "POST /body HTTP/1.1\r\nContent-Length: 4\r\n\r\n";

    RawClient older(run.port()), newer(run.port()), answering(run.port());
    heads.sendHead(older, head);
    heads.sendHead(newer, head);
    answering.send("GET /slow HTTP/1.1\r\n\r\n");
    gate->waitUntilEntered(1);
    RawClient first(run.port());
    EXPECT_EQ(older.readUntilClose(), CannedAnswers::tooManyConnections());

    // The answered connection is idle now: it goes before the upload still waiting.
    const std::uint64_t idleBefore = ClientConnection::idleEntries();
    gate->release();
    EXPECT_EQ(answering.readResponse(), okAnswer("/slow", "keep-alive"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ClientConnection::idleEntries() == idleBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RawClient second(run.port());
    EXPECT_TRUE(answering.closedByServer());
    newer.send("body");
    EXPECT_EQ(newer.readResponse(), okAnswer("/body", "keep-alive"));
}

TEST(HTTPServer, AtTheCapANewcomerPastItsGraceGoesBeforeUploadsRankedBeforeIt) {
    ThreeSlotServer server(std::chrono::milliseconds(500));
    auto& [gate, heads, run] = server;
    const std::string head = "POST /body HTTP/1.1\r\nContent-Length: 4\r\n\r\n";

    RawClient older(run.port()), newer(run.port());
    heads.sendHead(older, head);
    heads.sendHead(newer, head);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the bodies stall
    RawClient silent(run.port());
    // Within its grace the silent newcomer comes after both uploads.
    RawClient first(run.port());
    EXPECT_EQ(older.readUntilClose(), CannedAnswers::tooManyConnections());
    // Past it, it is idle: it goes before the upload.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    RawClient second(run.port());
    EXPECT_TRUE(silent.closedByServer());
    newer.send("body");
    EXPECT_EQ(newer.readResponse(), okAnswer("/body", "keep-alive"));
}

TEST(HTTPServer, AnUploadCutToMakeRoomIsAnswered503AndWhatItStillSendsIsDrained) {
    std::mutex mutex;
    std::condition_variable changed;
    int heads = 0;
    auto server =
        HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(std::make_shared<Recorder>()));
    server->setHeadCheck([&](const RouteRequest&) -> std::optional<RouteResult> {
        std::lock_guard lock(mutex);
        ++heads;
        changed.notify_all();
        return std::nullopt;
    });
    HTTPServer::Limits limits;
    limits.maxConnections = 1;
    server->setLimits(limits);
    ServerRun run(std::move(server));

    RawClient upload(run.port());
    {
        std::unique_lock lock(mutex);
        upload.send("POST /body HTTP/1.1\r\nContent-Length: 100000\r\n\r\npart");
        changed.wait(lock, [&] { return heads == 1; });
    }
    RawClient newcomer(run.port());
    EXPECT_EQ(upload.readUntilClose(), CannedAnswers::tooManyConnections());
    // The rest of the body, still on its way, is read and dropped: a close under it would reset
    // the connection, and a client still sending would see the reset instead of the answer.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(upload.send(std::string(4096, 'x')));
    upload.shutdownWrite();
    newcomer.send("GET /n HTTP/1.1\r\n\r\n");
    EXPECT_EQ(newcomer.readResponse(), okAnswer("/n", "keep-alive"));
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

// ---------------------------------------------------------------------------------------------
// Stream answers.

HTTPServer::Handler streamHandler(bool failAfterTwoFrames) {
    return [failAfterTwoFrames](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200),
                                      {{"Content-Type", "application/json"}, {"X-Id", "7"}},
                                      [failAfterTwoFrames](SSEWriter& w) -> asio::awaitable<void> {
                                          co_await w.send(R"({"n":1})");
                                          co_await w.send("");
                                          if (failAfterTwoFrames) throw std::runtime_error("upstream broke");
                                          co_await w.writeRaw("");
                                          co_await w.writeRaw("data: [DONE]\n\n");
                                      });
    };
}

TEST(HTTPServer, StreamAnswerIsChunkedOnHTTP11AndEndsTheConnection) {
    ServerRun run(streamHandler(false));
    RawClient client(run.port());
    client.send("POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client.readUntilClose(),
              "HTTP/1.1 200 OK\r\nX-Id: 7\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\ntransfer-encoding: chunked\r\n\r\n"
              "f\r\ndata: {\"n\":1}\n\n\r\n"
              "8\r\ndata: \n\n\r\n"
              "e\r\ndata: [DONE]\n\n\r\n"
              "0\r\n\r\n");
}

// Gathered frames go out together as one body part, before whatever is written after them; frames
// a routine leaves gathered are written before the body ends.
TEST(HTTPServer, GatheredStreamFramesAreWrittenAsOneBodyPartInOrder) {
    ServerRun run([](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [](SSEWriter& w) -> asio::awaitable<void> {
                                          w.sendBuffered("1");
                                          w.sendBuffered("22");
                                          co_await w.flush();
                                          co_await w.flush();  // nothing pending: no empty chunk
                                          w.sendBuffered("3");
                                          co_await w.send("4");
                                          w.sendBuffered("5");
                                          co_await w.writeRaw("data: [DONE]\n\n");
                                          w.sendBuffered("6");
                                      });
    });
    for (const auto& [request, body] : std::vector<std::pair<std::string, std::string>>{
             {"GET / HTTP/1.1\r\n\r\n",
              "transfer-encoding: chunked\r\n\r\n"
              "13\r\ndata: 1\n\ndata: 22\n\n\r\n"
              "12\r\ndata: 3\n\ndata: 4\n\n\r\n"
              "17\r\ndata: 5\n\ndata: [DONE]\n\n\r\n"
              "9\r\ndata: 6\n\n\r\n"
              "0\r\n\r\n"},
             {"GET / HTTP/1.0\r\n\r\n",
              "Connection: close\r\n\r\n"
              "data: 1\n\ndata: 22\n\ndata: 3\n\ndata: 4\n\ndata: 5\n\ndata: [DONE]\n\ndata: 6\n\n"}}) {
        RawClient client(run.port());
        client.send(request);
        const std::string answer = client.readUntilClose();
        EXPECT_TRUE(answer.ends_with(body)) << answer;
    }
}

TEST(HTTPServer, StreamAnswerOnHTTP10RunsUntilClose) {
    ServerRun run(streamHandler(false));
    RawClient client(run.port());
    client.send("POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.readUntilClose(),
              "HTTP/1.0 200 OK\r\nX-Id: 7\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\n\r\n"
              "data: {\"n\":1}\n\ndata: \n\ndata: [DONE]\n\n");
}

// Answers larger than the socket buffers are taken by the kernel partly at once and the rest as a
// client that starts reading late drains them: every byte arrives once and in order, for a whole
// body (head and body cut at any point) and for stream frames.
TEST(HTTPServer, AnswersLargerThanTheSocketBuffersReachALateReaderWhole) {
    std::string body(16 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    std::vector<std::string> frames;
    for (int i = 0; i < 64; ++i) frames.push_back(std::to_string(i) + std::string(64 * 1024, 'x'));

    ServerRun run([&body, &frames](RouteRequest r) -> asio::awaitable<RouteResult> {
        if (r.uri == "/whole") co_return textAnswer(body);
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [&frames](SSEWriter& w) -> asio::awaitable<void> {
                                          for (const auto& f : frames) co_await w.send(f);
                                      });
    });

    RawClient whole(run.port());
    whole.send("GET /whole HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string answer = whole.readResponse();
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16777216\r\n"
        "Connection: keep-alive\r\n\r\n";
    EXPECT_EQ(answer.size(), head.size() + body.size());
    EXPECT_TRUE(answer.compare(0, head.size(), head) == 0 &&
                answer.compare(head.size(), body.size(), body) == 0);

    RawClient stream(run.port());
    stream.send("GET /stream HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: "
        "close\r\n"
        "transfer-encoding: chunked\r\n\r\n";
    for (const auto& f : frames) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", f.size() + 8);
        expected += std::string(size) + "\r\ndata: " + f + "\n\n\r\n";
    }
    expected += "0\r\n\r\n";
    const std::string streamed = stream.readUntilClose();
    EXPECT_EQ(streamed.size(), expected.size());
    EXPECT_TRUE(streamed == expected);
}

TEST(HTTPServer, FailingStreamRoutineLeavesTheBodyWithoutItsEnd) {
    ServerRun run(streamHandler(true));
    RawClient client(run.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    const std::string answer = client.readUntilClose();
    EXPECT_TRUE(answer.ends_with("\r\n\r\nf\r\ndata: {\"n\":1}\n\n\r\n8\r\ndata: \n\n\r\n")) << answer;

    // The head travels with the first frames; a routine that fails before any still sends it.
    ServerRun early([](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {}, [](SSEWriter&) -> asio::awaitable<void> {
            throw std::runtime_error("upstream broke");
            co_return;
        });
    });
    RawClient second(early.port());
    second.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(second.readUntilClose(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\ntransfer-encoding: chunked\r\n\r\n");
}

// ---------------------------------------------------------------------------------------------
// Start-up, stop and accept errors.

TEST(HTTPServer, ErrorDescriptions) {
    EXPECT_EQ(ServerError::portInUse("127.0.0.1", 8787).description(),
              "Port 8787 is already in use \u2014 try 8788, or stop the other process.");
    EXPECT_EQ(ServerError::bindFailed("boom").description(), "Could not start the server: boom");
    EXPECT_STREQ(ServerError::bindFailed("boom").what(), "Could not start the server: boom");
}

TEST(HTTPServer, PortHeldByAnotherListenerFailsWithPortInUse) {
    velmo::test::LoopbackListener held;
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(std::make_unique<HTTPServer>("127.0.0.1", held.port(), echoHandler(recorder)));
    const auto error = serverErrorOf(run.waitEnded());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ServerError::Kind::portInUse);
    EXPECT_EQ(error->port(), held.port());
    EXPECT_EQ(error->host(), "127.0.0.1");
    EXPECT_FALSE(run.onRunningCalled());
}

TEST(HTTPServer, PortsOutsideTheValidRangeAreRefusedAtStart) {
    auto recorder = std::make_shared<Recorder>();
    for (const int port : {0, -1, 65536, 100000}) {
        ServerRun run(std::make_unique<HTTPServer>("127.0.0.1", port, echoHandler(recorder)));
        const auto error = serverErrorOf(run.waitEnded());
        ASSERT_TRUE(error.has_value()) << port;
        EXPECT_EQ(error->kind(), ServerError::Kind::bindFailed);
        EXPECT_EQ(error->description(), "Could not start the server: port " + std::to_string(port) +
                                            " is outside the range 1\u201365535.");
        EXPECT_FALSE(run.onRunningCalled());
    }
}

TEST(HTTPServer, StopEndsIdleAndBusyConnectionsAndTheListener) {
    enum class How { stop, cancel };
    for (const How how : {How::stop, How::cancel}) {
        auto gate = std::make_shared<Gate>();
        ServerRun run([gate](RouteRequest r) -> asio::awaitable<RouteResult> {
            if (r.uri == "/hold") co_await gate->wait();
            co_return textAnswer(r.uri);
        });
        const int port = run.port();
        RawClient idle(port);
        idle.send("GET /first HTTP/1.1\r\n\r\n");
        EXPECT_EQ(idle.readResponse(), okAnswer("/first", "keep-alive"));
        RawClient busy(port);
        busy.send("GET /hold HTTP/1.1\r\n\r\n");
        gate->waitUntilEntered(1);
        RawClient silent(port);

        if (how == How::stop)
            run.stop();
        else
            run.cancel();
        EXPECT_EQ(run.waitEnded(), nullptr);
        EXPECT_TRUE(idle.closedByServer());
        // The running handler was cancelled, not left behind, and its request answered.
        const std::string answer = busy.readUntilClose();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
        EXPECT_TRUE(silent.closedByServer());
        EXPECT_EQ(gate->cancelled(), 1);
        RawClient late(port);
        EXPECT_FALSE(late.connected());
    }
}

TEST(HTTPServer, StopLetsAnAnswerInFlightFinishAndEndsStreamsWithTheirClosingFrames) {
    auto handlerGate = std::make_shared<Gate>();
    auto streamGate = std::make_shared<Gate>();
    ServerRun run([handlerGate, streamGate](RouteRequest r) -> asio::awaitable<RouteResult> {
        if (r.uri == "/hold") {
            co_await handlerGate->wait();
            co_return textAnswer("finished");
        }
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [streamGate](SSEWriter& w) -> asio::awaitable<void> {
                                          co_await w.send("first");
                                          if (!co_await streamGate->wait())
                                              throw std::runtime_error("stopped");
                                          co_await w.send("never");
                                      });
    });
    RawClient whole(run.port());
    whole.send("GET /hold HTTP/1.1\r\n\r\n");
    handlerGate->waitUntilEntered(1);
    RawClient stream(run.port());
    stream.send("GET /stream HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(stream.readUntil("data: first\n\n"));
    stream.takePending();
    RawClient idle(run.port());

    run.stop();
    // The stream ends at once, as a stream does, with the reason in its last frames.
    EXPECT_EQ(
        stream.readUntilClose(),
        "60\r\ndata: {\"error\":{\"message\":\"The router is shutting down.\",\"type\":\"server_error\"}}"
        "\n\ndata: [DONE]\n\n\r\n0\r\n\r\n");
    EXPECT_TRUE(idle.closedByServer());
    // The whole answer in flight is still given, and is the connection's last.
    handlerGate->release();
    EXPECT_EQ(whole.readResponse(), okAnswer("finished", "close"));
    EXPECT_TRUE(whole.closedByServer());
    EXPECT_EQ(run.waitEnded(), nullptr);
}

TEST(HTTPServer, AHandlerStillRunningWhenTheGraceEndsIsAnswered503) {
    auto gate = std::make_shared<Gate>();
    auto server = HTTPServer::onEphemeralPortForTesting(
        "127.0.0.1", [gate](RouteRequest) -> asio::awaitable<RouteResult> {
            co_await gate->wait();  // until the stop cancels it
            co_return textAnswer("too late");
        });
    HTTPServer::Limits limits;
    limits.stopGrace = std::chrono::milliseconds(200);
    server->setLimits(limits);
    ServerRun run(std::move(server));
    const std::string body = R"({"error":{"message":"The router is shutting down.","type":"server_error"}})";
    RawClient v11(run.port()), v10(run.port());
    v11.send("GET /hold HTTP/1.1\r\n\r\n");
    v10.send("GET /hold HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    gate->waitUntilEntered(2);
    run.stop();
    for (auto [client, version] : {std::pair{&v11, "HTTP/1.1"}, std::pair{&v10, "HTTP/1.0"}}) {
        EXPECT_EQ(client->readUntilClose(),
                  std::string(version) +
                      " 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    EXPECT_EQ(gate->cancelled(), 2);
    EXPECT_EQ(run.waitEnded(), nullptr);
}

TEST(HTTPServer, AStreamStoppedWhileItsClientLagsStillEndsWithWholeChunks) {
    // The routine writes as fast as the socket takes frames, so the stop most likely finds it in
    // the middle of a write that waits for the client.
    ServerRun run([](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [](SSEWriter& w) -> asio::awaitable<void> {
                                          const std::string frame(256 * 1024, 'x');
                                          for (;;) co_await w.send(frame);
                                      });
    });
    RawClient client(run.port());
    client.send("GET /stream HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.readUntil("data: xxxx"));
    run.stop();
    const std::string all = client.readUntilClose();
    // Every chunk is whole, and the last frames are the stop's.
    std::size_t pos = all.find("\r\n\r\n") + 4;
    std::string body;
    bool ended = false;
    while (pos < all.size()) {
        const std::size_t lineEnd = all.find("\r\n", pos);
        ASSERT_NE(lineEnd, std::string::npos);
        const std::size_t size = std::stoul(all.substr(pos, lineEnd - pos), nullptr, 16);
        ASSERT_LE(lineEnd + 2 + size + 2, all.size());
        ASSERT_EQ(all.substr(lineEnd + 2 + size, 2), "\r\n");
        body += all.substr(lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
        if (size == 0) {
            ended = true;
            break;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(
        body.ends_with("\n\ndata: {\"error\":{\"message\":\"The router is shutting down.\",\"type\":"
                       "\"server_error\"}}\n\ndata: [DONE]\n\n"));
    EXPECT_EQ(run.waitEnded(), nullptr);
}

// The accept queue length the IPv4 listener on `port` was given, as the kernel reports it
// (sock_diag: a listener's write-queue figure is its backlog).
std::optional<unsigned> listenBacklog(int port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10;  // TCP_LISTEN
    std::optional<unsigned> backlog;
    if (::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[16384];
        bool done = false;
        while (!done) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* diag =
                    reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
                if (ntohs(diag->id.idiag_sport) == port) backlog = diag->idiag_wqueue;
            }
        }
    }
    ::close(fd);
    return backlog;
}

TEST(HTTPServer, ListensWithTheSystemsLargestBacklog) {
    ServerRun run(echoHandler(std::make_shared<Recorder>()));
    unsigned systemMaximum = SOMAXCONN;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        unsigned configured = 0;
        if (std::fscanf(f, "%u", &configured) == 1) systemMaximum = std::min(systemMaximum, configured);
        std::fclose(f);
    }
    const auto backlog = listenBacklog(run.port());
    if (!backlog) GTEST_SKIP() << "no socket diagnostics here";
    EXPECT_EQ(*backlog, systemMaximum);
}

TEST(HTTPServer, NextStartBindsTheSamePortAtOnce) {
    auto recorder = std::make_shared<Recorder>();
    int port = 0;
    {
        ServerRun first(echoHandler(recorder));
        port = first.port();
        RawClient client(port);
        client.send("GET /one HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readResponse(), okAnswer("/one", "keep-alive"));
        first.stop();  // the server closes first: its side lingers in TIME_WAIT
        EXPECT_EQ(first.waitEnded(), nullptr);
    }
    ServerRun second(std::make_unique<HTTPServer>("127.0.0.1", port, echoHandler(recorder)));
    ASSERT_EQ(second.waitRunning(), port);
    RawClient client(port);
    client.send("GET /two HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse(), okAnswer("/two", "keep-alive"));
}

TEST(HTTPServer, StopOrCancelAtAnyPointOfTheStartEndsTheRun) {
    auto recorder = std::make_shared<Recorder>();
    {
        auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(recorder));
        server->stop();
        ServerRun run(std::move(server));
        EXPECT_EQ(run.waitEnded(), nullptr);
        EXPECT_FALSE(run.onRunningCalled());
    }
    // A cancellation that lands while the start is still under way is not lost.
    for (int i = 0; i < 20; ++i) {
        ServerRun run(echoHandler(recorder));
        run.cancel();
        EXPECT_EQ(run.waitEnded(), nullptr);
    }
}

TEST(HTTPServer, TransientAcceptFailuresOnlyPauseAccepting) {
    // Out of descriptors or memory, or a connection aborted before it was taken: the listener
    // keeps going and the waiting connection is served once accepting works again.
    auto recorder = std::make_shared<Recorder>();
    for (const int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED}) {
        auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(recorder));
        server->failAcceptsForTesting(error, 2);
        ServerRun run(std::move(server));
        RawClient client(run.port());
        client.send("GET /after-failure HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readResponse(), okAnswer("/after-failure", "keep-alive")) << std::strerror(error);
    }
}

TEST(HTTPServer, ABrokenListenerEndsTheRunWithTheAcceptError) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(recorder));
    server->failAcceptsForTesting(EBADF, 1);
    ServerRun run(std::move(server));
    ASSERT_TRUE(run.waitRunning());
    const std::exception_ptr ended = run.waitEnded();
    ASSERT_TRUE(ended);
    try {
        std::rethrow_exception(ended);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::system::error_code(EBADF, boost::system::system_category()));
    }
    EXPECT_EQ(recorder->count(), 0u);
}

}  // namespace
}  // namespace velmo::gateway
