// The server's start, its stop and the accept loop's errors.
#include "gateway/http/HTTPServer.h"

#include "ServerHarness.h"
#include "support/FreePort.h"

#include <boost/asio/awaitable.hpp>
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
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using namespace test;

TEST(HTTPServer, ErrorDescriptions) {
    // The port-in-use text suggests the next port up, 8788 for 8787.
    EXPECT_EQ(ServerError::portInUse("127.0.0.1", 8787).description(),
              "Port 8787 is already in use \u2014 try 8788, or stop the other process.");
    EXPECT_EQ(ServerError::bindFailed("boom").description(), "Could not start the server: boom");
    // what() carries the same text as description().
    EXPECT_STREQ(ServerError::bindFailed("boom").what(), "Could not start the server: boom");
}

TEST(HTTPServer, PortHeldByAnotherListenerFailsWithPortInUse) {
    // A listener kept open on the port makes the server's bind fail.
    velmo::test::LoopbackListener held;
    auto recorder = std::make_shared<Recorder>();
    ServerRun run(std::make_unique<HTTPServer>("127.0.0.1", held.port(), echoHandler(recorder)));
    const auto error = serverErrorOf(run.waitEnded());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ServerError::Kind::portInUse);
    EXPECT_EQ(error->port(), held.port());
    EXPECT_EQ(error->host(), "127.0.0.1");
    // The running callback never fires when listening never began.
    EXPECT_FALSE(run.onRunningCalled());
}

TEST(HTTPServer, PortsOutsideTheValidRangeAreRefusedAtStart) {
    auto recorder = std::make_shared<Recorder>();
    // Port 0 is refused too, even though a bind to 0 would pick an ephemeral port; only 1 to 65535
    // is accepted.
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
    // stop() and a cancellation of the run coroutine must end the server in the same way.
    for (const How how : {How::stop, How::cancel}) {
        auto gate = std::make_shared<Gate>();
        ServerRun run([gate](RouteRequest r) -> asio::awaitable<RouteResult> {
            if (r.uri == "/hold") co_await gate->wait();
            co_return textAnswer(r.uri);
        });
        const int port = run.port();
        RawClient idle(port);
        // The first request is answered and the connection kept, so it sits idle when the stop
        // comes.
        idle.send("GET /first HTTP/1.1\r\n\r\n");
        EXPECT_EQ(idle.readResponse(), okAnswer("/first", "keep-alive"));
        RawClient busy(port);
        busy.send("GET /hold HTTP/1.1\r\n\r\n");
        // The busy connection's handler is parked on the gate before the stop.
        gate->waitUntilEntered(1);
        // The silent connection is accepted but never sends a byte.
        RawClient silent(port);

        if (how == How::stop)
            run.stop();
        else
            run.cancel();
        // A null exception_ptr means the run ended without an error.
        EXPECT_EQ(run.waitEnded(), nullptr);
        EXPECT_TRUE(idle.closedByServer());
        // The running handler was cancelled, not left behind, and its request answered.
        const std::string answer = busy.readUntilClose();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
        EXPECT_TRUE(silent.closedByServer());
        // The gate is never released, so the held handler ends cancelled and its client gets the
        // 503.
        EXPECT_EQ(gate->cancelled(), 1);
        RawClient late(port);
        // The listener is closed, so a new connect is refused.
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
        // The stream sends "first" and then waits on streamGate; a cancelled wait throws, so
        // "never" is never written.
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
    // What has arrived so far is dropped, so readUntilClose sees only what the stop writes.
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
    // A short grace keeps the test quick; the handlers are still waiting when it ends.
    limits.stopGrace = std::chrono::milliseconds(200);
    server->setLimits(limits);
    ServerRun run(std::move(server));
    const std::string body = R"({"error":{"message":"The router is shutting down.","type":"server_error"}})";
    RawClient v11(run.port()), v10(run.port());
    v11.send("GET /hold HTTP/1.1\r\n\r\n");
    // An HTTP/1.0 client asking for keep-alive still gets a 503 with close, on its own protocol
    // version.
    v10.send("GET /hold HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    gate->waitUntilEntered(2);
    run.stop();
    for (auto [client, version] : {std::pair{&v11, "HTTP/1.1"}, std::pair{&v10, "HTTP/1.0"}}) {
        EXPECT_EQ(client->readUntilClose(),
                  std::string(version) +
                      " 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    // Both parked handlers were cancelled.
    EXPECT_EQ(gate->cancelled(), 2);
    EXPECT_EQ(run.waitEnded(), nullptr);
}

TEST(HTTPServer, AStreamStoppedWhileItsClientLagsStillEndsWithWholeChunks) {
    // The routine writes as fast as the socket takes frames, so the stop most likely finds it in
    // the middle of a write that waits for the client.
    ServerRun run([](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [](SSEWriter& w) -> asio::awaitable<void> {
                                          // 256 KiB frames fill the socket buffers, because the
                                          // client reads nothing until after the stop.
                                          const std::string frame(256 * 1024, 'x');
                                          for (;;) co_await w.send(frame);
                                      });
    });
    RawClient client(run.port());
    client.send("GET /stream HTTP/1.1\r\n\r\n");
    // Seeing the start of the first frame is enough to know the stream has begun.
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
        // A chunk cut short by the stop would fail these two checks.
        ASSERT_EQ(all.substr(lineEnd + 2 + size, 2), "\r\n");
        body += all.substr(lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
        if (size == 0) {
            ended = true;
            break;
        }
    }
    EXPECT_TRUE(ended);
    // The "\n\n" before the error frame shows that the last data frame ended whole.
    EXPECT_TRUE(
        body.ends_with("\n\ndata: {\"error\":{\"message\":\"The router is shutting down.\",\"type\":"
                       "\"server_error\"}}\n\ndata: [DONE]\n\n"));
    EXPECT_EQ(run.waitEnded(), nullptr);
}

// The accept queue length the IPv4 listener on `port` was given, as the kernel reports it
// (sock_diag: a listener's write-queue figure is its backlog).
std::optional<unsigned> listenBacklog(int port) {
    // A netlink sock_diag socket can list the kernel's TCP sockets with their queue figures.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    // Where netlink sock_diag is not available the result is nothing, and the test that uses it is
    // skipped.
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // NLM_F_DUMP asks for every socket that matches the family, protocol and state.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10;  // TCP_LISTEN
    std::optional<unsigned> backlog;
    if (::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        // The buffer is aligned so the nlmsghdr casts below are valid.
        alignas(nlmsghdr) char buffer[16384];
        bool done = false;
        // A dump can span several recv calls and ends with NLMSG_DONE.
        while (!done) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            int left = static_cast<int>(n);
            // One datagram can hold several messages; NLMSG_OK and NLMSG_NEXT walk them within the
            // bytes received.
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                // An error reply ends the walk too; backlog then stays as found so far, nothing if
                // no socket matched.
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* diag =
                    reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
                // The source port is in network byte order; a later match on the same port
                // overwrites an earlier one.
                if (ntohs(diag->id.idiag_sport) == port) backlog = diag->idiag_wqueue;
            }
        }
    }
    ::close(fd);
    return backlog;
}

TEST(HTTPServer, ListensWithTheSystemsLargestBacklog) {
    ServerRun run(echoHandler(std::make_shared<Recorder>()));
    // Linux silently caps a listen backlog at net.core.somaxconn, so the expected figure is the
    // smaller of SOMAXCONN and the configured value.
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
    // Linux refuses a bind on a port with connections still in TIME_WAIT unless the listener
    // allows address reuse, so this checks that the new server starts on the same port anyway.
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
        // The stop comes before the run starts, so the run ends without ever listening.
        server->stop();
        ServerRun run(std::move(server));
        EXPECT_EQ(run.waitEnded(), nullptr);
        EXPECT_FALSE(run.onRunningCalled());
    }
    // A cancellation that lands while the start is still under way is not lost.
    for (int i = 0; i < 20; ++i) {
        ServerRun run(echoHandler(recorder));
        // The cancel is posted right after the spawn, so over 20 runs it lands at different points
        // of the start.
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
        // Injects `error` into the accept loop before a real connection is taken.
        server->failAcceptsForTesting(error, 2);
        ServerRun run(std::move(server));
        RawClient client(run.port());
        client.send("GET /after-failure HTTP/1.1\r\n\r\n");
        // strerror names the failing case in the test output.
        EXPECT_EQ(client.readResponse(), okAnswer("/after-failure", "keep-alive")) << std::strerror(error);
    }
}

TEST(HTTPServer, ABrokenListenerEndsTheRunWithTheAcceptError) {
    auto recorder = std::make_shared<Recorder>();
    auto server = HTTPServer::onEphemeralPortForTesting("127.0.0.1", echoHandler(recorder));
    // EBADF is not one of the failures that only pause accepting, so the run must end with it.
    server->failAcceptsForTesting(EBADF, 1);
    ServerRun run(std::move(server));
    // The server was listening before the accept failure.
    ASSERT_TRUE(run.waitRunning());
    const std::exception_ptr ended = run.waitEnded();
    ASSERT_TRUE(ended);
    try {
        std::rethrow_exception(ended);
    } catch (const boost::system::system_error& e) {
        // The accept error leaves the run as a boost system_error carrying the same errno.
        EXPECT_EQ(e.code(), boost::system::error_code(EBADF, boost::system::system_category()));
    }
    // No request reached the handler.
    EXPECT_EQ(recorder->count(), 0u);
}

}  // namespace
}  // namespace velmo::gateway
