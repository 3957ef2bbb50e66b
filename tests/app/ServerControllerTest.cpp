/*
 * Exercises ServerController with real loopback sockets. The port and the LAN binding come from
 * AppSettings on each read. start() and toggle() move the state through starting to running or
 * failed, or back to stopped, and stateChanged fires on each change. The local helpers open raw
 * TCP connections to see whether a port accepts, and send a minimal HTTP GET with or without a
 * bearer token to read the status code. Because state changes arrive through the Qt event loop,
 * each wait spins it. The cases cover a busy port, LAN binding that needs an enabled local key, an
 * unreadable keys file, destruction while running, and a per-controller application token kept out
 * of the data folder.
 */
#include "app/AppSettings.h"
#include "app/LocalKeysStore.h"
#include "app/ServerController.h"
#include "core/APIKeyRecord.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using velmo::app::LocalKeysStore;
using velmo::app::ServerController;
using velmo::core::PersistenceService;
using velmo::test::TempDir;
using State = ServerController::State;

namespace {

// The status code of a GET to `path` on the loopback port, with an optional bearer token; 0 when
// no answer came.
int getStatus(int port, const std::string& path, const std::string& token = {}) {
    // Sends GET with Connection: close and reads until the peer closes or recv fails. The status
    // is then taken from the three characters after "HTTP/1.1 ", at offset 9.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 0;
    }
    std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // With an empty token no Authorization header is sent, which is how the unauthenticated 401
    // case is made.
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    head += "\r\n";
    [[maybe_unused]] const auto sent = ::send(fd, head.data(), head.size(), 0);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // "HTTP/1.1 200 OK"
    return answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// Only checks that something accepts a connection on the loopback port; no bytes are sent before
// closing.
bool canConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

class ServerControllerTest : public ::testing::Test {
protected:
    // Comes first because the persistence service and the settings file are both placed under its
    // path.
    TempDir m_tmp;
    PersistenceService m_persistence{m_tmp.path() / "VelmoRouter"};

    // User defaults live in the temporary folder, never in the real home.
    velmo::app::AppSettings m_settings{QString::fromStdString((m_tmp.path() / "settings.ini").string())};
    velmo::app::AppSettings& settings() { return m_settings; }
    static int freePort() { return velmo::test::freeLoopbackPort(); }

    // Spins the main thread's event loop until `done` (the bound only keeps a broken test from
    // hanging the run).
    static bool spinUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Ten 10 ms passes let queued signals land after a state is reached, so a test can then check
    // that nothing changed later.
    static void settle() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Stopped and failed both count as ended, since a stop and a failed start both leave the
    // starting state.
    static bool ended(const ServerController& c) {
        return c.state().kind == State::Kind::stopped || c.state().kind == State::Kind::failed;
    }
};

}  // namespace

// With empty settings the port is 8787 and LAN binding is off. port() and bindLAN() follow later
// settings changes on the same controller. startedAt is empty while stopped, and the usage meter
// and request log exist from construction.
TEST_F(ServerControllerTest, FreshControllerReadsItsSettings) {
    ServerController c(m_settings, m_persistence);
    EXPECT_EQ(c.state(), State::stopped());
    EXPECT_EQ(c.port(), 8787);
    EXPECT_FALSE(c.bindLAN());
    EXPECT_FALSE(c.startedAt());
    EXPECT_TRUE(c.usageMeter() && c.requestLog());
    settings().setServerPort(9001);
    settings().setBindLAN(true);
    EXPECT_EQ(c.port(), 9001);
    EXPECT_TRUE(c.bindLAN());
}

// toggle() from stopped enters starting synchronously. A second start() while starting emits
// nothing more, so the counter stays at 1.
TEST_F(ServerControllerTest, ToggleStartsAndStops) {
    const int port = freePort();
    settings().setServerPort(port);
    ServerController c(m_settings, m_persistence);
    int changes = 0;
    QObject::connect(&c, &ServerController::stateChanged, [&] { ++changes; });
    const auto meter = c.usageMeter();

    c.toggle();
    EXPECT_EQ(c.state(), State::starting());
    c.start();  // a second start while starting changes nothing
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(spinUntil([&] { return c.state().kind != State::Kind::starting; }));
    ASSERT_EQ(c.state(), State::running(port));
    EXPECT_TRUE(c.startedAt());
    EXPECT_TRUE(canConnect(port));

    // A port change made while the server is running leaves the running state on the old port.
    settings().setServerPort(port + 1);  // takes effect at the next start only
    EXPECT_EQ(c.state(), State::running(port));

    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return ended(c); }));
    EXPECT_EQ(c.state(), State::stopped());
    EXPECT_FALSE(c.startedAt());
    EXPECT_FALSE(canConnect(port));
    // Stopping keeps the same usage meter object, so counts survive a stop.
    EXPECT_EQ(c.usageMeter(), meter);
}

// A toggle while starting ends in stopped, and no stateChanged ever reports running.
TEST_F(ServerControllerTest, StopWhileStartingNeverShowsRunning) {
    settings().setServerPort(freePort());
    ServerController c(m_settings, m_persistence);
    bool sawRunning = false;
    QObject::connect(&c, &ServerController::stateChanged,
                     [&] { sawRunning |= c.state().kind == State::Kind::running; });
    c.start();
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return ended(c); }));
    settle();
    EXPECT_EQ(c.state(), State::stopped());
    EXPECT_FALSE(sawRunning);
    EXPECT_FALSE(c.startedAt());
}

// A busy port fails with a message naming it and suggesting port + 1. After the port is freed,
// toggle() from failed starts again on the same port.
TEST_F(ServerControllerTest, PortInUseFailsAndToggleRetries) {
    velmo::test::LoopbackListener busy;
    settings().setServerPort(busy.port());
    ServerController c(m_settings, m_persistence);
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return ended(c); }));
    const std::string p = std::to_string(busy.port()), next = std::to_string(busy.port() + 1);
    EXPECT_EQ(c.state(), State::failed("Port " + p + " is already in use \u2014 try " + next +
                                       ", or stop the other process."));
    EXPECT_FALSE(c.startedAt());

    busy.close();
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return c.state().kind != State::Kind::starting; }));
    EXPECT_EQ(c.state(), State::running(busy.port()));
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return ended(c); }));
}

// With LAN binding on, start fails synchronously with kLANRefusal both when no key exists and when
// the only key is disabled, and nothing listens. An enabled key lets it run.
TEST_F(ServerControllerTest, LocalNetworkNeedsAnEnabledKey) {
    const int port = freePort();
    settings().setServerPort(port);
    settings().setBindLAN(true);
    ServerController c(m_settings, m_persistence);
    c.toggle();
    EXPECT_EQ(c.state(), State::failed(ServerController::kLANRefusal));
    EXPECT_FALSE(canConnect(port));

    LocalKeysStore keys(m_persistence);
    keys.create("phone");
    keys.setEnabled(false, keys.keys()[0].id);
    c.toggle();
    EXPECT_EQ(c.state().message, ServerController::kLANRefusal);

    keys.setEnabled(true, keys.keys()[0].id);
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return c.state().kind != State::Kind::starting; }));
    EXPECT_EQ(c.state(), State::running(port));
    EXPECT_TRUE(canConnect(port));  // 0.0.0.0 includes loopback
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return ended(c); }));
}

// A keys file that does not parse fails the start synchronously with a non-empty message, and the
// state is still failed after queued events run.
TEST_F(ServerControllerTest, UnusableLocalKeysFileRefusesToStart) {
    settings().setServerPort(freePort());
    std::ofstream(m_persistence.fileURL(PersistenceService::kLocalKeysFile)) << "{ not keys";
    ServerController c(m_settings, m_persistence);
    c.start();
    EXPECT_EQ(c.state().kind, State::Kind::failed);
    EXPECT_FALSE(c.state().message.empty());
    settle();
    EXPECT_EQ(c.state().kind, State::Kind::failed);
}

// Leaving the scope destroys the running controller, and the port then stops accepting
// connections.
TEST_F(ServerControllerTest, DestroyingARunningControllerStopsItsServer) {
    const int port = freePort();
    settings().setServerPort(port);
    {
        ServerController c(m_settings, m_persistence);
        c.start();
        ASSERT_TRUE(spinUntil([&] { return c.state().kind != State::Kind::starting; }));
        ASSERT_EQ(c.state(), State::running(port));
    }
    ASSERT_TRUE(spinUntil([&] { return !canConnect(port); }));
    settle();  // the queued end finds the controller gone
}

// Each controller makes its own application token, different from any user key. The server accepts
// that token and an enabled user key, and answers 401 to no token and to another controller's
// token.
TEST_F(ServerControllerTest, ItsServersAcceptTheApplicationTokenLikeAnEnabledKey) {
    const int port = freePort();
    settings().setServerPort(port);
    LocalKeysStore keys(m_persistence);
    const auto created = keys.create("laptop");
    ASSERT_TRUE(created);
    const std::string userToken = created.value();
    ServerController c(m_settings, m_persistence);
    ServerController other(m_settings, m_persistence);
    ASSERT_FALSE(c.applicationToken().empty());
    EXPECT_NE(c.applicationToken(), other.applicationToken());  // one per launch, not a constant
    EXPECT_NE(c.applicationToken(), userToken);

    c.start();
    ASSERT_TRUE(spinUntil([&] { return c.state().kind != State::Kind::starting; }));
    ASSERT_EQ(c.state(), State::running(port));
    EXPECT_EQ(getStatus(port, "/v1/models", c.applicationToken()), 200);
    EXPECT_EQ(getStatus(port, "/v1/models", userToken), 200);
    EXPECT_EQ(getStatus(port, "/v1/models"), 401);
    EXPECT_EQ(getStatus(port, "/v1/models", other.applicationToken()), 401);
    c.toggle();
    ASSERT_TRUE(spinUntil([&] { return ended(c); }));

    // The token is kept in memory only: nothing in the data folder holds it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_persistence.rootDirectory())) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(c.applicationToken()), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(velmo::core::APIKeyRecord::hash(c.applicationToken())), std::string::npos);
    }
}
