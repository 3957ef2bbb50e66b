/*
 * Runs the mock upstream server. One accept thread takes loopback connections and starts a serve
 * thread for each. That thread parses each HTTP/1.1 request with Beast, records it, picks an
 * answer and writes it back as raw bytes. All shared state (queue, handler, recorded requests,
 * counters, live connections and the stopping flag) sits in Impl under one mutex, and the
 * condition variable changed wakes both waiting tests and delayed writers. Answers are chosen in a
 * fixed order: a provider refusal when rules are enforced, then the queue, then the handler, then
 * a 500. Shutdown sets stopping, shuts down the listening socket and every open connection, then
 * joins all threads.
 */
#include "support/MockUpstream.h"

#include "providers/http/HTTPTypes.h"
#include "support/ProviderRules.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Frames bytes as one chunk of chunked transfer encoding: the size in hex, CRLF, the bytes, CRLF.
// For example, 26 bytes become "1a\r\n", then the bytes, then "\r\n".
std::string chunkFrame(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string out(size);
    out.append(bytes);
    out.append("\r\n");
    return out;
}

}  // namespace

// Delegates the lookup to providers::headerValue and copies the value it finds into an owned
// string.
std::optional<std::string> MockRequest::header(std::string_view name) const {
    if (auto value = providers::headerValue(headers, name)) return std::string(*value);
    return std::nullopt;
}

// The body becomes a single piece with no delay, so respond() sends it with a Content-Length
// unless chunked or a non-complete end is set on the result.
MockResponse MockResponse::json(int status, std::string body) {
    MockResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.pieces.push_back({std::move(body), 0ms});
    return r;
}

// Status stays at the default 200. A zero pieceSize becomes the body length, at least 1, and an
// empty body gives no pieces at all. For example, a 10-byte body with pieceSize 4 gives pieces of
// 4, 4 and 2 bytes, each waited for by the same delay.
MockResponse MockResponse::sse(std::string body, std::size_t pieceSize, std::chrono::milliseconds delay) {
    MockResponse r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.chunked = true;
    if (pieceSize == 0) pieceSize = std::max<std::size_t>(body.size(), 1);
    for (std::size_t i = 0; i < body.size(); i += pieceSize)
        r.pieces.push_back({body.substr(i, pieceSize), delay});
    return r;
}

// Builds on json(429, ...), so Retry-After follows the Content-Type header in the order they are
// sent.
MockResponse MockResponse::rateLimited(std::string retryAfter) {
    MockResponse r = json(429, R"({"error":{"message":"rate limited","type":"rate_limit_error"}})");
    if (!retryAfter.empty()) r.headers.emplace_back("Retry-After", std::move(retryAfter));
    return r;
}

// Removal compares names with beast::iequals, so setting content-type replaces the Content-Type
// that json() or sse() added. The new header goes to the end of the list, and *this is returned so
// calls chain.
MockResponse& MockResponse::withHeader(std::string name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return beast::iequals(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Everything the accept thread, the serve threads and the test thread share. Every field from the
// mutex down is read and written only under that mutex.
struct MockUpstream::Impl {
    // Held by shared_ptr both in live and in its serve thread's lambda, so the socket stays valid
    // while the destructor shuts it down from another thread.
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::thread thread;
        bool open = true;       // guarded by Impl::mutex: the socket may still be shut down
        bool finished = false;  // guarded by Impl::mutex: the thread may be joined
    };

    asio::io_context io;  // never run: the sockets are used blocking, one thread each
    tcp::acceptor acceptor{io};
    // Set once in the constructor from the bound endpoint, then only read, without the lock.
    std::uint16_t port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::deque<MockResponse> queue;
    Handler handler;
    bool enforcesProviderRules = true;
    std::vector<MockRequest> requests;
    // connections counts each accept that succeeded before stopping. disconnects counts failed
    // writes and clients that left a held response, but nothing while stopping.
    std::size_t connections = 0;
    std::size_t disconnects = 0;
    // Connections whose threads are not yet joined. Finished ones are pruned by reapFinished at
    // the next accept, and the rest by the destructor.
    std::list<std::shared_ptr<Connection>> live;

    void acceptLoop();
    void serve(const std::shared_ptr<Connection>& c);
    MockResponse answerFor(const MockRequest& request);
    // Writes one response; false when the connection must close afterwards.
    bool respond(Connection& c, const MockResponse& r);
    bool sleepUnlessStopping(std::chrono::milliseconds d);
    void noteDisconnect();
    void reapFinished();
};

MockUpstream::MockUpstream() : m_impl(std::make_unique<Impl>()) {
    auto& i = *m_impl;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    i.acceptor.open(ep.protocol());
    i.acceptor.set_option(tcp::acceptor::reuse_address(true));
    i.acceptor.bind(ep);
    i.acceptor.listen();
    i.port = i.acceptor.local_endpoint().port();
    // Captures Impl by reference; Impl lives in m_impl until the destructor has joined this
    // thread.
    i.acceptThread = std::thread([&i] { i.acceptLoop(); });
}

// Order matters. stopping is set before the acceptor is shut down, so the woken accept thread
// returns instead of retrying, and notify_all cuts short any delay in sleepUnlessStopping. Live
// connections are shut down and moved out only after the accept thread is joined, so no new one
// can appear.
MockUpstream::~MockUpstream() {
    auto& i = *m_impl;
    {
        std::lock_guard lock(i.mutex);
        i.stopping = true;
    }
    i.changed.notify_all();
    ::shutdown(i.acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    i.acceptThread.join();
    std::list<std::shared_ptr<Impl::Connection>> all;
    {
        std::lock_guard lock(i.mutex);
        for (auto& c : i.live)
            if (c->open) ::shutdown(c->socket.native_handle(), SHUT_RDWR);
        all.swap(i.live);
    }
    // Joined outside the lock, because each serve thread takes the mutex once more as it ends.
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
}

// A fresh Connection is made for each accept. Once stopping is seen, whatever the accept returned
// is dropped and the loop ends; other accept errors just retry.
void MockUpstream::Impl::acceptLoop() {
    for (;;) {
        auto c = std::make_shared<Connection>(io);
        boost::system::error_code ec;
        acceptor.accept(c->socket, ec);
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (ec) continue;
        // Disables Nagle so small delayed pieces are not held back to be merged; its error is
        // ignored.
        c->socket.set_option(tcp::no_delay(true), ec);
        ++connections;
        reapFinished();
        live.push_back(c);
        c->thread = std::thread([this, c] { serve(c); });
    }
}

// Called with the mutex held, from acceptLoop before each new connection is added, so live holds
// only connections still being served plus those finished since the last accept.
void MockUpstream::Impl::reapFinished() {
    for (auto it = live.begin(); it != live.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();  // the thread has left serve(); join returns at once
            it = live.erase(it);
        } else {
            ++it;
        }
    }
}

// Reads requests one after another on one connection, keeping buffer across them so bytes of a
// next request read early are not lost. Each request gets a fresh parser with a 256 MiB body
// limit. The loop ends on a read error (client gone, destructor shutdown, oversized body), when
// respond() says to close, or when the request is not keep-alive.
void MockUpstream::Impl::serve(const std::shared_ptr<Connection>& c) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(256 * 1024 * 1024);
        boost::system::error_code ec;
        http::read(c->socket, buffer, parser, ec);
        if (ec) break;
        const auto& req = parser.get();
        MockRequest recorded;
        recorded.method = std::string(req.method_string());
        recorded.target = std::string(req.target());
        for (const auto& f : req)
            recorded.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        recorded.body = req.body();
        // Beast's keep_alive follows the HTTP version and Connection header: HTTP/1.1 stays open
        // unless it says close, and HTTP/1.0 closes unless it says keep-alive.
        const bool keepAlive = req.keep_alive();
        const MockResponse response = answerFor(recorded);
        if (!respond(*c, response) || !keepAlive) break;
    }
    std::lock_guard lock(mutex);
    boost::system::error_code ignored;
    // Closing and clearing open under the mutex pairs with the destructor's open check. Setting
    // finished last lets reapFinished join this thread.
    c->socket.close(ignored);
    c->open = false;
    c->finished = true;
}

// Every request is recorded and waiters are woken before an answer is chosen, so refused requests
// are counted too. Queued answers and refusals are taken under the lock. The handler is copied out
// and called after the lock is released, so it may call enqueue or requests itself.
MockResponse MockUpstream::Impl::answerFor(const MockRequest& request) {
    Handler h;
    {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        changed.notify_all();
        // What the real API refuses is refused here too, before any scripted answer is used.
        if (enforcesProviderRules)
            if (auto refusal = providerRefusal(request)) return std::move(*refusal);
        if (!queue.empty()) {
            MockResponse r = std::move(queue.front());
            queue.pop_front();
            return r;
        }
        h = handler;
    }
    if (h) return h(request);
    return MockResponse::json(500, R"({"error":{"message":"mock upstream: no scripted response"}})");
}

// Returns false once stopping is set, at once for a zero delay. Otherwise it waits up to d, waking
// early only for the destructor; other notifications re-check the predicate and keep waiting.
bool MockUpstream::Impl::sleepUnlessStopping(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    if (d > 0ms) changed.wait_for(lock, d, [this] { return stopping; });
    return !stopping;
}

// Not counted while stopping, because write failures then come from the destructor's own shutdown.
void MockUpstream::Impl::noteDisconnect() {
    std::lock_guard lock(mutex);
    if (stopping) return;
    ++disconnects;
    changed.notify_all();
}

// Writes the status line, headers and body as raw bytes, so pieces, delays and abrupt ends reach
// the socket as scripted. Chunked encoding is used whenever the body has a generator or will not
// end cleanly. A failed write counts as a mid-response disconnect and closes the connection.
bool MockUpstream::Impl::respond(Connection& c, const MockResponse& r) {
    const bool chunked = r.chunked || r.generator || r.end != MockResponse::End::complete;
    std::size_t length = 0;
    // Used only for Content-Length when not chunked; for example, pieces of 3 and 5 bytes give
    // Content-Length: 8.
    for (const auto& p : r.pieces) length += p.bytes.size();

    // The reason phrase comes from Beast's status table; for example, 429 gives Too Many Requests.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(r.status))) + "\r\n";
    // Headers are sent in scripted order, names and values exactly as written.
    for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + std::to_string(length) + "\r\n";
    head += "\r\n";

    boost::system::error_code ec;
    // Frames each piece as a chunk when chunked. A write error is counted here and becomes false,
    // which callers pass up so the connection closes.
    auto send = [&](std::string_view bytes) {
        if (chunked && bytes.empty()) return true;  // an empty chunk would end the body
        const std::string framed = chunked ? chunkFrame(bytes) : std::string(bytes);
        asio::write(c.socket, asio::buffer(framed), ec);
        if (ec) noteDisconnect();
        return !ec;
    };

    asio::write(c.socket, asio::buffer(head), ec);
    if (ec) {
        noteDisconnect();
        return false;
    }
    for (const auto& p : r.pieces) {
        // A delay cut short by shutdown ends the response before that piece is written.
        if (!sleepUnlessStopping(p.delay)) return false;
        if (!send(p.bytes)) return false;
    }
    // Called with n = 0, 1, 2 and so on until it returns nullopt. There is no delay between its
    // pieces, but stopping is checked before each, so an endless generator still ends on shutdown
    // or when the client leaves.
    if (r.generator) {
        for (std::size_t n = 0;; ++n) {
            auto piece = r.generator(n);
            if (!piece) break;
            if (!sleepUnlessStopping(0ms) || !send(*piece)) return false;
        }
    }
    // complete writes the zero-size last chunk when chunked and keeps the connection for the next
    // request. reset and hold return false so serve() closes the socket.
    switch (r.end) {
        case MockResponse::End::complete:
            if (chunked) {
                asio::write(c.socket, asio::buffer(std::string_view("0\r\n\r\n")), ec);
                if (ec) {
                    noteDisconnect();
                    return false;
                }
            }
            return true;
        case MockResponse::End::reset: {
            // Closed under the mutex and marked not open, so the destructor's sweep skips it. A
            // reset is not counted as a disconnect.
            c.socket.set_option(asio::socket_base::linger(true, 0), ec);
            std::lock_guard lock(mutex);
            c.socket.close(ec);  // with a zero linger time this sends a reset
            c.open = false;
            return false;
        }
        // The read also ends when the destructor shuts the socket down, and noteDisconnect then
        // counts nothing because stopping is set.
        case MockResponse::End::hold: {
            char byte;
            c.socket.read_some(asio::buffer(&byte, 1), ec);  // returns when the client leaves
            noteDisconnect();
            return false;
        }
    }
    // Reached only for an End value outside the three named ones.
    return false;
}

std::uint16_t MockUpstream::port() const {
    return m_impl->port;
}

std::string MockUpstream::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

// Queued answers are used in order before the handler, each for exactly one request.
void MockUpstream::enqueue(MockResponse response) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->queue.push_back(std::move(response));
}

void MockUpstream::setEnforcesProviderRules(bool enforces) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->enforcesProviderRules = enforces;
}

void MockUpstream::setHandler(Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->handler = std::move(handler);
}

// Returns a copy taken under the lock, so the caller reads it while serve threads keep recording.
std::vector<MockRequest> MockUpstream::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::size_t MockUpstream::requestCount() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests.size();
}

std::size_t MockUpstream::connectionsAccepted() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

std::size_t MockUpstream::disconnectsMidResponse() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->disconnects;
}

// The predicate is checked first, so a count already reached returns true at once. answerFor
// notifies on each new request.
bool MockUpstream::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->requests.size() >= n; });
}

// Woken by noteDisconnect on each counted disconnect.
bool MockUpstream::waitForDisconnects(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->disconnects >= n; });
}

}  // namespace velmo::test
