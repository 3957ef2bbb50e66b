#include "providers/transport/SocketWatches.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using velmo::providers::transport::SocketWatches;
using namespace std::chrono_literals;

namespace {

struct SocketPair {
    int mine = -1, peer = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            mine = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair() {
        if (mine >= 0) ::close(mine);
        if (peer >= 0) ::close(peer);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

// A loop and its table; every readiness reported is kept in order.
struct Watched {
    asio::io_context io;
    std::vector<std::pair<int, int>> reported;  // number, readiness bits
    SocketWatches watches{io, &Watched::record, this};

    static void record(void* owner, int fd, int events) {
        static_cast<Watched*>(owner)->reported.emplace_back(fd, events);
    }

    // Whether `fd` is reported readable within a second. A watch that is not armed on the socket
    // the number names now never reports it.
    bool wakesForReading(int fd) {
        const auto readable = [&] {
            for (const auto& [number, events] : reported)
                if (number == fd && (events & SocketWatches::kRead)) return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (!readable() && std::chrono::steady_clock::now() < deadline)
            if (io.run_one_for(deadline - std::chrono::steady_clock::now()) == 0) break;
        return readable();
    }

    int errorsReported(int fd) const {
        int n = 0;
        for (const auto& [number, events] : reported) n += number == fd && (events & SocketWatches::kError);
        return n;
    }
};

}  // namespace

// The transfer engine may close a socket without announcing it, and make a socket without
// announcing it (a resolver's socket pair). A number whose socket was closed unannounced, while a
// read wait was armed on it, comes back naming a new socket: through the open-socket announcement
// (a fresh connection) or only through a watch request. Whatever the watch kept under the number
// was made for (a connection in use, a connection idle in the pool, an unannounced socket), the new
// socket is watched and wakes, the wait of the gone one reports nothing, and on removal the new
// socket stays registered only if it is itself an announced connection.
TEST(SocketWatches, ANumberThatComesBackNamingAnotherSocketIsWatchedAfresh) {
    enum class Before { connectionInUse, idleConnection, unannounced };
    struct Case {
        const char* what;
        Before before;
        bool announced;  // the new socket comes through opened(), else only through watch()
    };
    const Case cases[] = {
        {"a connection in use, then a new connection", Before::connectionInUse, true},
        {"a connection in use, then an unannounced socket", Before::connectionInUse, false},
        {"an idle connection, then a new connection", Before::idleConnection, true},
        {"an idle connection, then an unannounced socket", Before::idleConnection, false},
        {"an unannounced socket, then a new connection", Before::unannounced, true},
        {"an unannounced socket, then another unannounced socket", Before::unannounced, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair gone, next;  // the table goes first, giving its registrations up
        ASSERT_GE(gone.mine, 0);
        ASSERT_GE(next.mine, 0);
        Watched w;
        const int number = gone.mine;
        if (c.before != Before::unannounced) w.watches.opened(number);
        ASSERT_FALSE(w.watches.watch(number, SocketWatches::kRead));
        if (c.before == Before::idleConnection) w.watches.removed(number);  // its read wait stays armed
        ASSERT_TRUE(w.watches.registered(number));

        // Closed unannounced, its number given at once to a new socket.
        ASSERT_EQ(::dup2(next.mine, number), number);
        ::close(next.mine);
        next.mine = number;
        gone.mine = -1;

        if (c.announced) w.watches.opened(number);
        ASSERT_FALSE(w.watches.watch(number, SocketWatches::kRead));
        ASSERT_EQ(::write(next.peer, "x", 1), 1);
        EXPECT_TRUE(w.wakesForReading(number));
        EXPECT_EQ(w.errorsReported(number), 0);

        w.watches.removed(number);
        EXPECT_EQ(w.watches.registered(number), c.announced);
    }
}

// A connection idle in the pool keeps its registration and the wait armed while it was in use: the
// next transfer on it is woken by that wait, and the socket is watched again as long as it is wanted.
TEST(SocketWatches, AnIdleConnectionServesTheNextTransferOnIt) {
    SocketPair connection;
    ASSERT_GE(connection.mine, 0);
    Watched w;
    w.watches.opened(connection.mine);
    ASSERT_FALSE(w.watches.watch(connection.mine, SocketWatches::kRead));
    w.watches.removed(connection.mine);
    EXPECT_TRUE(w.watches.registered(connection.mine));

    ASSERT_FALSE(w.watches.watch(connection.mine, SocketWatches::kRead));
    for (int answer = 0; answer < 2; ++answer) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        w.reported.clear();
        ASSERT_EQ(::write(connection.peer, "x", 1), 1);
        EXPECT_TRUE(w.wakesForReading(connection.mine));
        char byte;
        ASSERT_EQ(::read(connection.mine, &byte, 1), 1);  // read to the end, as the engine does
    }
    // Closed through its announcement: nothing is kept.
    w.watches.closed(connection.mine);
    EXPECT_FALSE(w.watches.registered(connection.mine));
}

// A number the reactor cannot take is refused with the reason, and nothing is kept under it.
TEST(SocketWatches, ANumberTheReactorRefusesIsReportedAndNotKept) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur > 1'000'000) GTEST_SKIP() << "no descriptor number is sure to name nothing";
    const int number = static_cast<int>(limit.rlim_cur);  // past the limit: names nothing
    Watched w;
    const boost::system::error_code refused = w.watches.watch(number, SocketWatches::kRead);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(refused.message().empty());
    EXPECT_FALSE(w.watches.registered(number));
}
