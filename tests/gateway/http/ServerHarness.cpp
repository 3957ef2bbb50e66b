/*
 * Implements the test harness. RawClient is a blocking loopback socket client: it keeps every byte
 * it receives in m_pending and cuts responses out of that buffer. Recorder and Gate are shared,
 * under a mutex, between handlers on event-loop threads and the test thread. ServerRun spawns
 * HTTPServer::run on a strand of the shared event loop and reports the port and the end of the run
 * through a shared Outcome. The test thread blocks on condition variables while the server side
 * runs on the loop, so each waiting method depends on the other side calling notify_all after it
 * changes the state.
 */
#include "ServerHarness.h"

#include "core/text/ASCII.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace velmo::gateway::test {

namespace asio = boost::asio;

RawClient::RawClient(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) throw std::runtime_error("socket failed");
    // A 30-second receive time-out makes recv fail with EAGAIN or EWOULDBLOCK, which readMore
    // turns into a test failure instead of a hang.
    timeval tv{30, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect does not throw; connected() reports it, so a test can check that a stopped
    // server no longer accepts.
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

RawClient::~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send on a connection the server closed return an error instead of
        // raising SIGPIPE in the test process.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        // send may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawClient::shutdownWrite() {
    ::shutdown(m_fd, SHUT_WR);
}

void RawClient::close() {
    ::close(m_fd);
    m_fd = -1;
}

void RawClient::reset() {
    // Lingering on with a zero time-out makes the close that follows send a reset and drop unsent
    // data.
    const linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

bool RawClient::readUntil(std::string_view marker) {
    // The marker is searched in the whole buffer; the bytes stay pending after it is found.
    while (m_pending.find(marker) == std::string::npos)
        if (!readMore()) return false;
    return true;
}

std::string RawClient::readUntilClose() {
    while (readMore()) {
    }
    return std::exchange(m_pending, {});
}

std::string RawClient::readResponse() {
    std::size_t headEnd;
    // If the connection ends before a whole head arrives, whatever arrived is returned.
    while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return std::exchange(m_pending, {});
    headEnd += 4;
    // The lowercased copy is the same length as the head, so offsets found in it index m_pending
    // too.
    const std::string lower = core::text::asciiLowercased(std::string_view(m_pending).substr(0, headEnd));
    std::size_t total;
    if (const auto cl = lower.find("\r\ncontent-length: "); cl != std::string::npos) {
        // 18 is the length of "\r\ncontent-length: ", so the number starts right after it; only a
        // single space after the colon is matched.
        total = headEnd + std::stoul(lower.substr(cl + 18));
    } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        std::size_t pos = headEnd;
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = m_pending.find("\r\n", pos)) == std::string::npos)
                if (!readMore()) return std::exchange(m_pending, {});
            // stoul in base 16 stops at the first non-hex character, so a chunk extension after
            // the size is ignored.
            const std::size_t size = std::stoul(m_pending.substr(pos, lineEnd - pos), nullptr, 16);
            // The chunk's end is its size line, CRLF, data and the closing CRLF; a size of 0x1a
            // ends 30 bytes after the size line.
            const std::size_t next = lineEnd + 2 + size + 2;
            while (m_pending.size() < next)
                if (!readMore()) return std::exchange(m_pending, {});
            pos = next;
            // The zero-size chunk and its final CRLF end the body; no trailers are read.
            if (size == 0) break;
        }
        total = pos;
    } else if (lower.rfind("http/1.1 204", 0) == 0) {
        total = headEnd;
    } else {
        // With no length, no chunks and no 204, the body runs until the server closes.
        return readUntilClose();
    }
    while (m_pending.size() < total)
        if (!readMore()) return std::exchange(m_pending, {});
    std::string out = m_pending.substr(0, total);
    // Bytes past this response stay pending for the next read, as with pipelined answers.
    m_pending.erase(0, total);
    return out;
}

std::string RawClient::takePending() {
    return std::exchange(m_pending, {});
}

bool RawClient::closedByServer() {
    // Any further bytes that arrive go into m_pending, so an answer sent before the close makes
    // this false.
    return !readMore() && m_pending.empty();
}

bool RawClient::readMore() {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_pending.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // Only a time-out counts as a test failure; a close or reset just ends the reading.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ADD_FAILURE() << "read timed out";
        return false;
    }
}

void Recorder::add(const RouteRequest& r) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(r);
}

std::vector<RouteRequest> Recorder::requests() {
    std::lock_guard lock(m_mutex);
    // The requests are returned as a copy made under the lock.
    return m_requests;
}

std::size_t Recorder::count() {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

asio::awaitable<bool> Gate::wait() {
    // The timer's expiry is the largest time point, so only a cancel wakes the wait.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    {
        std::lock_guard lock(m_mutex);
        // After release a handler passes straight through and is not counted as entered.
        if (m_released) co_return true;
        m_waiting.push_back(timer);
        ++m_entered;
    }
    m_changed.notify_all();
    // as_tuple keeps the aborted result of the cancel from throwing inside the coroutine.
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    bool released;
    {
        std::lock_guard lock(m_mutex);
        released = m_released;
        // A wake without release, from a cancel that release did not post, is counted as a
        // cancelled wait.
        if (!released) ++m_cancelled;
    }
    m_changed.notify_all();
    co_return released;
}

void Gate::release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    // Each cancel is posted to the timer's own executor instead of running on the caller's thread;
    // the list is cleared so later waits see m_released and do not wait at all.
    for (auto& t : m_waiting) asio::post(t->get_executor(), [t] { t->cancel(); });
    m_waiting.clear();
}

void Gate::waitUntilEntered(int n) {
    std::unique_lock lock(m_mutex);
    // Blocks the test thread until at least n handlers are parked in wait().
    m_changed.wait(lock, [&] { return m_entered >= n; });
}

int Gate::cancelled() {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void Gate::waitUntilCancelled(int n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_cancelled >= n; });
}

RouteResult textAnswer(std::string body, int code) {
    return RouteResult::complete(HTTPStatus::fromCode(code), {{"Content-Type", "text/plain"}},
                                 std::move(body));
}

HTTPServer::Handler echoHandler(std::shared_ptr<Recorder> recorder) {
    return [recorder](RouteRequest r) -> asio::awaitable<RouteResult> {
        recorder->add(r);
        // The answer body is the request target, which okAnswer in the tests rebuilds byte for
        // byte.
        co_return textAnswer(r.uri);
    };
}

ServerRun::ServerRun(std::unique_ptr<HTTPServer> server) : m_server(std::move(server)) {
    // The callbacks capture their own reference to the Outcome instead of using this.
    auto state = m_outcome;
    // run() reports its port through running(); the completion handler records the exception, null
    // on a normal end; and the bound slot lets cancel() cancel the run coroutine through m_signal.
    asio::co_spawn(
        m_strand, m_server->run([state](int port) { state->running(port); }),
        asio::bind_cancellation_slot(m_signal.slot(), [state](std::exception_ptr e) { state->ended(e); }));
}

ServerRun::ServerRun(HTTPServer::Handler handler)
    : ServerRun(HTTPServer::onEphemeralPortForTesting("127.0.0.1", std::move(handler))) {}

ServerRun::~ServerRun() {
    // Stopping and waiting for the end keeps the run coroutine from outliving the server, strand
    // and signal it uses.
    m_server->stop();
    waitEnded();
}

int ServerRun::port() {
    const auto p = waitRunning();
    // port() throws when the run ended without ever listening.
    if (!p) throw std::runtime_error("server did not start");
    return *p;
}

void ServerRun::cancel() {
    // The signal is emitted on the strand the run coroutine was spawned on, not from the test
    // thread.
    asio::post(m_strand, [this] { m_signal.emit(asio::cancellation_type::terminal); });
}

void ServerRun::Outcome::running(int p) {
    std::lock_guard lock(mutex);
    port = p;
    changed.notify_all();
}

void ServerRun::Outcome::ended(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    ended_ = true;
    error = e;
    changed.notify_all();
}

std::optional<int> ServerRun::Outcome::waitRunning() {
    std::unique_lock lock(mutex);
    // Returns as soon as either the port is known or the run has ended; the result is nullopt when
    // it ended without listening.
    changed.wait(lock, [&] { return port.has_value() || ended_; });
    return port;
}

bool ServerRun::Outcome::wasRunning() {
    std::lock_guard lock(mutex);
    return port.has_value();
}

std::exception_ptr ServerRun::Outcome::waitEnded() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended_; });
    return error;
}

std::optional<ServerError> serverErrorOf(std::exception_ptr e) {
    // A null exception_ptr is a normal end of the run.
    if (!e) return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const ServerError& error) {
        return error;
    } catch (const std::exception& other) {
        // An exception not derived from std::exception is not caught here and leaves this call.
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return std::nullopt;
}

std::string okAnswer(std::string_view body, std::string_view connection, std::string_view version) {
    // Builds the exact bytes textAnswer gives for a 200; for example the body "/first" gives
    // Content-Length: 6.
    return std::string(version) +
           " 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + std::string(connection) + "\r\n\r\n" + std::string(body);
}

}  // namespace velmo::gateway::test
