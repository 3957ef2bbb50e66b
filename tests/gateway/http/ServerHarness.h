#pragma once

// What the server's tests share: a blocking loopback client, handler-side helpers and one run of
// a server on the shared event loop.

#include "gateway/http/HTTPServer.h"
#include "gateway/http/RouteRequest.h"
#include "gateway/http/ServerError.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gateway::test {

// A blocking loopback client on a raw socket. Reads have a generous receive time-out only so that
// a broken server fails the test instead of hanging it.
class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }

    // False when the server closed or reset the connection first (most tests then look at what
    // it answered).
    bool send(std::string_view bytes);

    void shutdownWrite();
    void close();
    // Closes with a reset (RST) instead of an orderly end of the stream.
    void reset();

    // Reads until `marker` has arrived; false when the server closed first.
    bool readUntil(std::string_view marker);
    // Everything until the server closes the connection.
    std::string readUntilClose();
    // One whole response: head, then the body by Content-Length, by chunks, or until close.
    std::string readResponse();
    // What has arrived and not been taken yet, taken now.
    std::string takePending();
    // True when the server has closed the connection and sent nothing more.
    bool closedByServer();

private:
    bool readMore();

    int m_fd = -1;
    bool m_connected = false;
    std::string m_pending;
};

// Collects the requests the handler saw, safely across event-loop threads.
class Recorder {
public:
    void add(const RouteRequest& r);
    std::vector<RouteRequest> requests();
    std::size_t count();

private:
    std::mutex m_mutex;
    std::vector<RouteRequest> m_requests;
};

// Holds handlers until the test releases them; a held handler can also be cancelled by a stop.
class Gate {
public:
    // Awaited by a handler: true when released, false when the wait was cancelled.
    boost::asio::awaitable<bool> wait();
    void release();
    void waitUntilEntered(int n);
    int cancelled();
    void waitUntilCancelled(int n);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<boost::asio::steady_timer>> m_waiting;
    bool m_released = false;
    int m_entered = 0;
    int m_cancelled = 0;
};

RouteResult textAnswer(std::string body, int code = 200);

// Answers every request with its target as the body, recording it first.
HTTPServer::Handler echoHandler(std::shared_ptr<Recorder> recorder);

// One run of a server on the shared event loop, awaited by a coroutine the test can cancel.
class ServerRun {
public:
    explicit ServerRun(std::unique_ptr<HTTPServer> server);
    explicit ServerRun(HTTPServer::Handler handler);
    ~ServerRun();

    // The bound port, once listening; nothing when run ended without listening.
    std::optional<int> waitRunning() { return m_outcome->waitRunning(); }
    int port();
    bool onRunningCalled() { return m_outcome->wasRunning(); }

    HTTPServer& server() { return *m_server; }
    void stop() { m_server->stop(); }
    void cancel();
    std::exception_ptr waitEnded() { return m_outcome->waitEnded(); }

private:
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<int> port;
        bool ended_ = false;
        std::exception_ptr error;

        void running(int p);
        void ended(std::exception_ptr e);
        std::optional<int> waitRunning();
        bool wasRunning();
        std::exception_ptr waitEnded();
    };

    std::unique_ptr<HTTPServer> m_server;
    boost::asio::strand<boost::asio::any_io_executor> m_strand{
        boost::asio::make_strand(providers::EventLoop::shared().executor())};
    boost::asio::cancellation_signal m_signal;
    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
};

// The ServerError a run ended with (fails the test for any other outcome).
std::optional<ServerError> serverErrorOf(std::exception_ptr e);

std::string okAnswer(std::string_view body, std::string_view connection,
                     std::string_view version = "HTTP/1.1");

}  // namespace velmo::gateway::test
