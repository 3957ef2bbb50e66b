// The cap on open connections: which connection makes room for a newcomer, and what it is told.
#include "gateway/http/HTTPServer.h"

#include "ServerHarness.h"
#include "gateway/http/CannedAnswers.h"

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using namespace test;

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
    const std::uint64_t idleBefore = run.server().idleEntriesForTesting();
    gate->release();
    EXPECT_EQ(answering.readResponse(), okAnswer("/slow", "keep-alive"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run.server().idleEntriesForTesting() == idleBefore && std::chrono::steady_clock::now() < deadline)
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

}  // namespace
}  // namespace velmo::gateway
