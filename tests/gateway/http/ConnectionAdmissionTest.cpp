#include "gateway/http/ConnectionAdmission.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <list>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Stage = ClientConnection::Stage;

// Loopback connections for the admission to hold. The context is never run, so the closes the
// admission asks for stay queued and each connection's state is set by hand, as its strand would.
class Sockets {
public:
    tcp::socket next() {
        m_clients.emplace_back(m_context);
        m_clients.back().connect(m_acceptor.local_endpoint());
        tcp::socket accepted(m_context);
        m_acceptor.accept(accepted);
        return accepted;
    }

private:
    asio::io_context m_context;
    tcp::acceptor m_acceptor{m_context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::list<tcp::socket> m_clients;
};

std::int64_t ticksNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Newcomers at the cap reuse the ranking of one look over the connections; a connection chosen
// then whose close found it moved on is back among the candidates, and may come first.
TEST(ConnectionAdmission, AConnectionThatWasNotClosedAfterAllIsRankedAgain) {
    Sockets sockets;
    ConnectionAdmission admission;
    admission.setCap(4);
    admission.setNewcomerGrace(std::chrono::hours(1));
    auto admit = [&] {
        auto admitted = admission.admit(sockets.next(), 0);
        EXPECT_TRUE(admitted);
        return *admitted;
    };
    // One connection idle for long, three being answered.
    auto idle = admit(), b = admit(), c = admit(), d = admit();
    idle.connection->heardFrom = true;
    idle.connection->stageSince = 1;
    for (auto* x : {&b, &c, &d}) {
        x->connection->heardFrom = true;
        x->connection->stage = Stage::answering;
    }
    auto first = admit();
    ASSERT_TRUE(idle.connection->closing);
    // Its next request had begun to arrive: it stays, receiving since now.
    idle.connection->stage = Stage::receiving;
    idle.connection->stageSince = ticksNow();
    admission.remove(b.id, 0);
    admission.remove(c.id, 0);
    auto second = admit(), third = admit();  // room without a choice
    auto fourth = admit();                   // chooses `first`, the earliest newcomer
    EXPECT_TRUE(first.connection->closing);
    idle.connection->closing = false;  // its close found it moved on
    // It has gone without progress longer than the newcomers since: it makes room.
    auto fifth = admit();
    EXPECT_TRUE(idle.connection->closing);
    EXPECT_FALSE(second.connection->closing);
    EXPECT_FALSE(third.connection->closing);
}

}  // namespace
}  // namespace velmo::gateway
