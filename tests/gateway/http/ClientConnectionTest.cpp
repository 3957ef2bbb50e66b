#include "gateway/http/ClientConnection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A connected pair on loopback: the accepted side for the connection, the other for the client.
struct SocketPair {
    explicit SocketPair(asio::io_context& context) : accepted(context), client(context) {
        tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(accepted);
    }
    tcp::socket accepted;
    tcp::socket client;
};

std::shared_ptr<std::atomic<std::uint64_t>> idleCounter() {
    return std::make_shared<std::atomic<std::uint64_t>>(0);
}

TEST(ClientConnection, TakesItsReadBufferWithTheFirstByteAndGivesItBackOnceDrained) {
    asio::io_context context;
    SocketPair pair(context);
    auto connection = std::make_shared<ClientConnection>(std::move(pair.accepted), idleCounter());
    connection->setUpSocket();  // as the server does on the connection's worker
    std::optional<bool> gotInput;
    auto awaitOnce = [&] {
        gotInput.reset();
        context.restart();
        asio::co_spawn(
            context, [&]() -> asio::awaitable<void> { gotInput = co_await connection->awaitInput(); },
            asio::detached);
    };
    auto runUntilInput = [&] {
        for (int i = 0; i < 300 && !gotInput; ++i) {
            context.restart();
            context.run_one_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(gotInput.has_value()) << "the read never completed";
    };

    // Waiting for a request holds no buffer.
    awaitOnce();
    context.poll();
    EXPECT_FALSE(gotInput);
    EXPECT_FALSE(connection->holdsBuffer());

    asio::write(pair.client, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
    runUntilInput();
    EXPECT_TRUE(*gotInput);
    EXPECT_TRUE(connection->holdsBuffer());
    EXPECT_EQ(connection->unparsed(), "GET / HTTP/1.1\r\n");

    // Kept while unparsed bytes are in it; given back once they are taken.
    connection->releaseBufferIfDrained();
    EXPECT_TRUE(connection->holdsBuffer());
    connection->consume(connection->unparsed().size());
    connection->releaseBufferIfDrained();
    EXPECT_FALSE(connection->holdsBuffer());

    // The next bytes take a buffer again.
    asio::write(pair.client, asio::buffer(std::string_view("\r\n")));
    awaitOnce();
    runUntilInput();
    EXPECT_TRUE(*gotInput);
    EXPECT_EQ(connection->unparsed(), "\r\n");
    connection->endServing();
}

// Runs `context` until `done` holds (a bounded number of steps, so that a fault fails the test
// instead of hanging it).
template <typename Done>
bool runUntil(asio::io_context& context, Done done) {
    for (int i = 0; i < 300 && !done(); ++i) {
        context.restart();
        context.run_one_for(std::chrono::milliseconds(100));
    }
    return done();
}

// What has arrived on `socket` so far, without waiting.
std::string pendingOn(tcp::socket& socket) {
    socket.non_blocking(true);
    std::string out;
    char buffer[256];
    boost::system::error_code ec;
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        out.append(buffer, n);
    }
    return out;
}

// The client shuts down its sending side while its request's handler runs. Only a request that
// carried "Expect: 100-continue" gets the interim answer as the probe; no other (HTTP/1.0 ones
// included) is taken for gone. A reset then tells that the client has gone.
TEST(ClientConnection, AtTheEndOfInputOnlyARequestThatExpectsContinueGetsTheInterimProbe) {
    struct Case {
        const char* name;
        HTTPVersion version;
        bool expectsContinue;
        std::string_view probe;
    };
    const Case cases[] = {
        {"HTTP/1.1", HTTPVersion{1, 1}, false, ""},
        {"HTTP/1.1 with Expect: 100-continue", HTTPVersion{1, 1}, true, "HTTP/1.1 100 Continue\r\n\r\n"},
        {"HTTP/1.0", HTTPVersion{1, 0}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        SocketPair pair(context);
        auto connection = std::make_shared<ClientConnection>(std::move(pair.accepted), idleCounter());
        connection->setUpSocket();
        connection->beginHandling(c.version, false, c.expectsContinue);

        pair.client.shutdown(tcp::socket::shutdown_send);
        ASSERT_TRUE(runUntil(context, [&] { return connection->inputEnded(); }));
        context.restart();
        context.poll();
        EXPECT_EQ(pendingOn(pair.client), c.probe);
        EXPECT_FALSE(connection->clientLeft());

        pair.client.set_option(asio::socket_base::linger(true, 0));
        pair.client.close();  // a reset
        EXPECT_TRUE(runUntil(context, [&] { return connection->clientLeft(); }));
        connection->endServing();
    }
}

}  // namespace
}  // namespace velmo::gateway
