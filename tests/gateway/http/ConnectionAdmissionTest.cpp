#include "gateway/http/ConnectionAdmission.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <list>
#include <vector>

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
    idle.connection->standingForTesting().heardFrom = true;
    idle.connection->standingForTesting().stageSince = 1;
    for (auto* x : {&b, &c, &d}) {
        x->connection->standingForTesting().heardFrom = true;
        x->connection->standingForTesting().stage = Stage::answering;
    }
    auto first = admit();
    ASSERT_TRUE(idle.connection->standing().closing);
    // Its next request had begun to arrive: it stays, receiving since now.
    idle.connection->standingForTesting().stage = Stage::head;
    idle.connection->standingForTesting().stageSince = ticksNow();
    idle.connection->standingForTesting().requestBegan = ticksNow();
    admission.remove(b.id, 0);
    admission.remove(c.id, 0);
    auto second = admit(), third = admit();  // room without a choice
    auto fourth = admit();                   // chooses `first`, the earliest newcomer
    EXPECT_TRUE(first.connection->standing().closing);
    idle.connection->standingForTesting().closing = false;  // its close found it moved on
    // It has gone without progress longer than the newcomers since: it makes room.
    auto fifth = admit();
    EXPECT_TRUE(idle.connection->standing().closing);
    EXPECT_FALSE(second.connection->standing().closing);
    EXPECT_FALSE(third.connection->standing().closing);
}

std::int64_t ticksAgo(std::chrono::milliseconds ago) {
    return ticksNow() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago).count();
}

// The order in which connections make room: those still in their heads before those in their
// bodies and the newcomers (whose requests are on their way), and in each the lowest rate since
// the request began first, however recently its last byte came; a connection being answered never.
TEST(ConnectionAdmission, AtTheCapHeadsGoBeforeBodiesAndTheLowestRateFirst) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Stage stage;
        std::chrono::milliseconds began;  // how long ago the request began (a newcomer: its accept)
        std::uint64_t bytes;
    };
    // In the order of choice.
    const Case cases[] = {
        {"a head trickled at 20 B/s", Stage::head, 10s, 200},
        {"a head at 100 B/s", Stage::head, 10s, 1'000},
        {"a body trickled at 20 B/s", Stage::body, 10s, 200},
        {"a newcomer silent for 100 ms", Stage::idle, 100ms, 0},
        {"an upload at 200 KB/s", Stage::body, 10s, 2'000'000},
        {"an upload at 2 MB/s, begun just now", Stage::body, 10ms, 20'000},
    };
    Sockets sockets;
    ConnectionAdmission admission;
    admission.setCap(std::size(cases) + 1);
    admission.setNewcomerGrace(1h);
    std::vector<ConnectionAdmission::Admitted> held;
    for (std::size_t i = std::size(cases); i-- > 0;) {  // accepted in the reverse order of choice
        auto admitted = admission.admit(sockets.next(), 0);
        ASSERT_TRUE(admitted);
        held.insert(held.begin(), *admitted);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ClientConnection& c = *held[i].connection;
        if (cases[i].stage == Stage::idle) {
            c.standingForTesting().acceptedAt = ticksAgo(cases[i].began);
            continue;
        }
        c.standingForTesting().heardFrom = true;
        c.standingForTesting().stage = cases[i].stage;
        c.standingForTesting().requestBegan = ticksAgo(cases[i].began);
        c.standingForTesting().stageSince = ticksNow();  // each had a byte just now
        c.standingForTesting().requestBytes = cases[i].bytes;
    }
    auto answering = admission.admit(sockets.next(), 0);
    ASSERT_TRUE(answering);
    answering->connection->standingForTesting().heardFrom = true;
    answering->connection->standingForTesting().stage = Stage::answering;

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto newcomer = admission.admit(sockets.next(), 0);
        ASSERT_TRUE(newcomer) << cases[i].name;
        // The newcomer's request is answered at once: it is no candidate itself.
        newcomer->connection->standingForTesting().heardFrom = true;
        newcomer->connection->standingForTesting().stage = Stage::answering;
        for (std::size_t j = 0; j < std::size(cases); ++j)
            EXPECT_EQ(held[j].connection->standing().closing.load(), j <= i)
                << "after room for " << cases[i].name << ": " << cases[j].name;
    }
    EXPECT_FALSE(answering->connection->standing().closing);
    EXPECT_FALSE(admission.admit(sockets.next(), 0)) << "every other request is being answered";
}

}  // namespace
}  // namespace velmo::gateway
