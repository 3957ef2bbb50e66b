#include "gateway/http/ClientConnection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <optional>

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

TEST(ClientConnection, TakesItsReadBufferWithTheFirstByteAndGivesItBackOnceDrained) {
    asio::io_context context;
    SocketPair pair(context);
    auto connection = std::make_shared<ClientConnection>(std::move(pair.accepted));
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
    EXPECT_TRUE(connection->buffer.empty());

    asio::write(pair.client, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
    runUntilInput();
    EXPECT_TRUE(*gotInput);
    EXPECT_FALSE(connection->buffer.empty());
    EXPECT_EQ(
        std::string_view(connection->buffer.data() + connection->begin, connection->end - connection->begin),
        "GET / HTTP/1.1\r\n");

    // Kept while unparsed bytes are in it; given back once they are taken.
    connection->releaseBufferIfDrained();
    EXPECT_FALSE(connection->buffer.empty());
    connection->begin = connection->end;
    connection->releaseBufferIfDrained();
    EXPECT_TRUE(connection->buffer.empty());

    // The next bytes take a buffer again.
    asio::write(pair.client, asio::buffer(std::string_view("\r\n")));
    awaitOnce();
    runUntilInput();
    EXPECT_TRUE(*gotInput);
    EXPECT_EQ(
        std::string_view(connection->buffer.data() + connection->begin, connection->end - connection->begin),
        "\r\n");
    connection->endServing();
}

}  // namespace
}  // namespace velmo::gateway
