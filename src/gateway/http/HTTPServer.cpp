#include "gateway/http/HTTPServer.h"

#include "gateway/Cancellation.h"
#include "gateway/http/RequestParser.h"
#include "gateway/http/ResponseWriter.h"
#include "providers/openai/OpenAIError.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace velmo::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kListenBacklog = 64;
// The worker whose context holds the listener (EventLoop::context() is the first worker's).
constexpr std::size_t kAcceptingWorker = 0;
constexpr std::size_t kReadBufferSize = 32 * 1024;
// Pause before accepting again after the process or system ran out of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The default cap on open connections never goes past this, whatever the descriptor limit: each
// idle connection holds about 36 KB.
constexpr std::size_t kMaxDefaultConnections = 4096;

// Raises the soft limit on open descriptors to the hard one (once per process: a desktop default
// of 1,024 is soon reached by idle sockets) and returns the soft limit in force.
std::size_t raiseDescriptorLimit() {
    static const std::size_t limit = [] {
        rlimit rl{};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{1024};
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < rl.rlim_max) {
            rlimit raised = rl;
            raised.rlim_cur = rl.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
        }
        if (rl.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
        return static_cast<std::size_t>(rl.rlim_cur);
    }();
    return limit;
}

// A connection-level accept failure: the next accept may well succeed.
bool isPerConnectionAcceptError(const error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case ECONNABORTED:
        case EINTR:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            return true;
        default:
            return false;
    }
}

// Resource exhaustion: accept again after a short pause, once descriptors or memory are freed.
bool isResourceAcceptError(const error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

RouteResult bodyTooLargeAnswer() {
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(413),
        "Request body exceeds the " + std::to_string(kMaxBodyBytes / (1024 * 1024)) + " MB limit.",
        "invalid_request_error");
}

RouteResult bodyBudgetAnswer() {
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(503),
        "The router is already holding as many large request bodies as it allows; retry shortly.",
        "server_error");
}

RouteResult headTimeoutAnswer(std::chrono::milliseconds timeout) {
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(408),
        "The request head did not arrive within " + std::to_string(timeout.count() / 1000) + " seconds.",
        "invalid_request_error");
}

// Written straight to a connection refused at the cap, before it is closed.
const std::string& tooManyConnectionsAnswer() {
    static const std::string answer = [] {
        const std::string body =
            R"({"error":{"message":"The router has too many open connections; retry shortly.","type":"server_error"}})";
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }();
    return answer;
}

// What a stream answer cut short by a stop ends with: the in-stream error frame and the closing
// frame, as the relay writes them for an upstream failure.
constexpr std::string_view kStopFrames =
    "data: {\"error\":{\"message\":\"The router is shutting down.\",\"type\":\"server_error\"}}\n\n"
    "data: [DONE]\n\n";
// After the stop frames are due, how long a client may take to read them before the close.
constexpr auto kStopFramesTime = std::chrono::seconds(1);

// How long the rest of a refused body is read and dropped before the connection closes.
constexpr auto kRefusedBodyDrainTime = std::chrono::seconds(2);

constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

RouteResult headTooLargeAnswer() {
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(431),
        "Request header fields exceed the " + std::to_string(kMaxHeadBytes / 1024) + " KB limit.",
        "invalid_request_error");
}

// One accepted connection. Everything in it is touched only on the connection's strand (the
// socket's executor), which is also where its coroutine and every completion below run.
//
// Reads: the coroutine asks for input with `awaitInput`; the bytes land in `buffer[begin, end)`.
// While a handler or a stream body runs (`watching`), a read stays in flight so that a client
// that leaves is noticed at once rather than at the next write: its end of input or a socket error
// emits the terminal cancellation into the coroutine, which the request handling obeys (it stops
// the upstream transfer and starts no retry). Bytes of a pipelined next request that arrive
// meanwhile are kept, up to the size of the buffer (then reading pauses until they are parsed).
// The end of input counts as the client leaving only while nothing of a next request has arrived:
// TCP cannot tell a hang-up from a half-close, a client that hangs up nearly always does it with
// a plain close, and HTTP clients do not half-close after a request (its framing says where it
// ends). A client that has pipelined another request before shutting down its sending side
// plainly still reads, so it gets all its answers; a socket error always means it has gone.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(tcp::socket s)
        : socket(std::move(s)),
          m_wake(socket.get_executor()),
          m_headTimer(socket.get_executor()),
          m_graceTimer(socket.get_executor()) {
        markIdle(true);
    }

    tcp::socket socket;
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);
    std::size_t begin = 0;  // unparsed bytes are buffer[begin, end)
    std::size_t end = 0;
    bool watching = false;  // a handler or stream body is running: watch for the client leaving
    bool clientLeft = false;
    bool headTimedOut = false;

    // Read by the server strand to pick a connection to close at the cap.
    std::atomic<bool> idle{false};  // waiting for a request, nothing of it received
    std::atomic<std::int64_t> idleSince{0};
    std::atomic<bool> closing{false};  // chosen to be closed at the cap

    void markIdle(bool on) {
        if (on) idleSince = std::chrono::steady_clock::now().time_since_epoch().count();
        idle = on;
    }

    // Starts the time limit of a request head (once per head); its end stops the read in flight.
    void startHeadTimer(std::chrono::milliseconds timeout) {
        if (m_headTimerRunning) return;
        m_headTimerRunning = true;
        m_headTimer.expires_after(timeout);
        m_headTimer.async_wait([self = shared_from_this()](const error_code& ec) {
            if (ec || !self->m_headTimerRunning) return;
            self->headTimedOut = true;
            error_code ignored;
            self->socket.cancel(ignored);
        });
    }
    void stopHeadTimer() {
        if (!m_headTimerRunning) return;
        m_headTimerRunning = false;
        m_headTimer.cancel();
    }

    // Waits until a read has completed; true when there are unparsed bytes. False when the client
    // closed, the read failed or the coroutine was cancelled; the caller then ends the connection.
    asio::awaitable<bool> awaitInput() {
        if (!m_reading && !m_inputEnded) startRead();
        while (m_reading) {
            m_wake.expires_at(asio::steady_timer::time_point::max());
            // Named operands and results: g++ 12 miscompiles this wait written as one expression.
            auto wait = m_wake.async_wait(kNoThrow);
            co_await std::move(wait);
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (wasCancelled(state)) co_return false;
        }
        co_return begin != end;
    }

    // Keeps one read in flight while `watching` (see above). Call when the handler starts.
    void startWatching() {
        watching = true;
        if (!m_reading && !m_inputEnded) startRead();
    }

    // Called by the coroutine itself before it returns: no cancellation is emitted after this,
    // whatever completes later.
    void endServing() { m_serving = false; }

    bool handling = false;       // a handler runs or its answer is being written
    bool streaming = false;      // a stream answer is being written
    bool streamChunked = false;  // ... with chunked framing
    bool stopping = false;       // the server is stopping: no further request is read
    bool streamStopped = false;  // the stream was ended by the stop: its closing frames are due

    // The server's stop, on the strand: an idle connection closes at once; a running handler gets
    // `grace` to answer; a stream is ended with its closing frames.
    void beginStop(std::chrono::milliseconds grace) {
        if (!m_serving || stopping) return;
        stopping = true;
        if (streaming) return stopStream();
        if (!handling) return stopOnStrand();
        m_graceTimer.expires_after(grace);
        m_graceTimer.async_wait([self = shared_from_this()](const error_code& ec) {
            if (ec) return;
            if (self->streaming) return self->stopStream();
            self->stopOnStrand();
        });
    }

    // Ends the stream routine (and its upstream transfer); the socket stays open for the closing
    // frames, for at most kStopFramesTime.
    void stopStream() {
        if (!m_serving) return;
        streamStopped = true;
        m_cancel.emit(asio::cancellation_type::terminal);
        m_graceTimer.expires_after(kStopFramesTime);
        m_graceTimer.async_wait([self = shared_from_this()](const error_code& ec) {
            if (!ec) self->stopOnStrand();
        });
    }

    void endStop() { m_graceTimer.cancel(); }

    // Cancels whatever the connection awaits (a read, the handler, a write) and closes the socket.
    void stopOnStrand() {
        if (!m_serving) return;
        m_cancel.emit(asio::cancellation_type::terminal);
        error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    asio::cancellation_slot cancellationSlot() { return m_cancel.slot(); }

private:
    void startRead() {
        // No read is in flight here, so the unparsed bytes may move to the front.
        if (begin == end) {
            begin = end = 0;
        } else if (begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (end == buffer.size()) return;  // full of pipelined bytes: wait until they are parsed
        m_reading = true;
        socket.async_read_some(
            asio::buffer(buffer.data() + end, buffer.size() - end),
            [self = shared_from_this()](const error_code& ec, std::size_t n) { self->onRead(ec, n); });
    }

    void onRead(const error_code& ec, std::size_t n) {
        m_reading = false;
        if (!ec) {
            end += n;
        } else {
            m_inputEnded = true;
        }
        if (m_serving && watching) {
            if (!ec) {
                startRead();
            } else if (ec != asio::error::operation_aborted && (ec != asio::error::eof || begin == end)) {
                clientLeft = true;
                m_cancel.emit(asio::cancellation_type::terminal);
            }
        }
        m_wake.cancel();
    }

    asio::steady_timer m_wake;           // woken when a read completes
    asio::cancellation_signal m_cancel;  // bound to the coroutine; emitted only while serving
    bool m_serving = true;
    asio::steady_timer m_headTimer;
    bool m_headTimerRunning = false;
    asio::steady_timer m_graceTimer;  // the stop's grace period, then the time for closing frames
    bool m_reading = false;           // a read is in flight into buffer[end, size)
    bool m_inputEnded = false;        // the client closed its side, or reading failed
};

}  // namespace

struct HTTPServer::State {
    State(std::string h, int p, Handler hd, bool eph)
        : host(std::move(h)),
          port(p),
          handler(std::move(hd)),
          allowEphemeralPort(eph),
          context(providers::EventLoop::shared().context()),
          strand(asio::make_strand(context)),
          pause(strand),
          drained(strand) {}

    const std::string host;
    const int port;
    const Handler handler;
    const bool allowEphemeralPort;
    HeadCheck headCheck;
    Limits limits;
    std::atomic<std::size_t> bodyBytes{0};  // request bodies held now, over all connections
    std::size_t maxConnections = 0;         // set by run
    asio::io_context& context;
    asio::strand<asio::io_context::executor_type> strand;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> started{false};

    // Touched only on `strand`.
    std::optional<tcp::acceptor> acceptor;
    asio::steady_timer pause;    // the pause after a resource accept error
    asio::steady_timer drained;  // woken when the last connection has ended during shutdown
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    std::vector<std::size_t> workerLoad;  // open connections per event-loop worker
    std::uint64_t nextConnectionID = 0;
    bool draining = false;
    int failingAccepts = 0;  // test seam: accepts still to fail with `acceptFailure`
    error_code acceptFailure;

    // On `strand`: stop accepting and stop every connection.
    void stopAllOnStrand() {
        stopRequested = true;
        pause.cancel();
        if (acceptor) {
            error_code ec;
            acceptor->close(ec);
        }
        for (auto& [id, connection] : connections)
            asio::post(connection->socket.get_executor(),
                       [c = connection, grace = limits.stopGrace] { c->beginStop(grace); });
    }
};

namespace {

// The share of the process-wide body budget that one request holds, given back when it ends.
class BodyLease {
public:
    explicit BodyLease(HTTPServer::State& state) : m_state(state) {}
    ~BodyLease() { release(); }
    BodyLease(const BodyLease&) = delete;
    BodyLease& operator=(const BodyLease&) = delete;

    // Grows the share to `bytes`; false (and no change) when that would pass the budget and the
    // body is larger than what is always admitted.
    bool growTo(std::size_t bytes) {
        if (bytes <= m_held) return true;
        const std::size_t more = bytes - m_held;
        const std::size_t before = m_state.bodyBytes.fetch_add(more);
        if (bytes > m_state.limits.alwaysAdmittedBody && before + more > m_state.limits.bodyBudget) {
            m_state.bodyBytes.fetch_sub(more);
            return false;
        }
        m_held = bytes;
        return true;
    }

    void release() {
        m_state.bodyBytes.fetch_sub(m_held);
        m_held = 0;
    }

private:
    HTTPServer::State& m_state;
    std::size_t m_held = 0;
};

// The requests of one connection, one after another. Returns when the connection must close.
asio::awaitable<void> serveRequests(HTTPServer::State& state, Connection& c) {
    RequestParser parser;
    parser.stopAfterHeads(true);
    tcp::socket& socket = c.socket;

    for (;;) {
        BodyLease lease(state);
        bool refused = false;  // answered without calling the handler; the body is only drained
        RequestParser::Status status = RequestParser::Status::needMore;
        for (;;) {
            if (c.begin == c.end) {
                if (!parser.midRequest()) c.markIdle(true);
                const bool gotInput = co_await c.awaitInput();
                c.markIdle(false);
                if (!gotInput) {
                    // A head that did not arrive in time is answered; otherwise the client closed or
                    // the read failed, and a request cut short never reaches the handler.
                    if (c.headTimedOut && !refused) {
                        const HTTPVersion version{};
                        co_await writeResponse(socket, headTimeoutAnswer(state.limits.headTimeout), version,
                                               false, false);
                    }
                    co_return;
                }
            }
            const auto step = parser.feed(std::string_view(c.buffer.data() + c.begin, c.end - c.begin));
            if (parser.midHead()) {
                c.startHeadTimer(state.limits.headTimeout);
            } else if (!refused) {
                c.stopHeadTimer();
            }
            std::optional<RouteResult> refusal;
            if (step.status == RequestParser::Status::headComplete) {
                c.begin += step.consumed;
                const std::uint64_t announced = parser.announcedLength().value_or(0);
                if (state.headCheck) refusal = state.headCheck(parser.head());
                if (!refusal && announced <= kMaxBodyBytes &&
                    !lease.growTo(static_cast<std::size_t>(announced)))
                    refusal = bodyBudgetAnswer();
                if (!refusal && parser.expectsContinue())
                    co_await asio::async_write(socket, asio::buffer(kContinueAnswer), asio::use_awaitable);
            } else if (step.status == RequestParser::Status::needMore) {
                c.begin = c.end;
                // A body without an announced length is counted as it arrives.
                if (!refused && !lease.growTo(parser.bodySize())) refusal = bodyBudgetAnswer();
            } else {
                c.begin += step.consumed;
                status = step.status;
                // The last part of a body without an announced length may have come with its end.
                if (!refused && status == RequestParser::Status::complete && !lease.growTo(parser.bodySize()))
                    refusal = bodyBudgetAnswer();
            }
            if (refusal) {
                // Answered at once; nothing of the body is kept. A client waiting for "100 Continue"
                // sends none; any other may still be sending it, so what it sends is drained for a
                // short while (closing with unread bytes would reset the connection, and the
                // client could lose the answer).
                refused = true;
                parser.discardBody();
                lease.release();
                const HTTPVersion version = parser.version();
                co_await writeResponse(socket, std::move(*refusal), version, false, false);
                if (status != RequestParser::Status::needMore || parser.expectsContinue()) co_return;
                error_code ignored;
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                c.startHeadTimer(kRefusedBodyDrainTime);
            }
            if (status != RequestParser::Status::needMore) break;
        }
        if (refused) co_return;

        if (status == RequestParser::Status::badRequest) {
            co_await asio::async_write(socket, asio::buffer(kBadRequestAnswer), asio::use_awaitable);
            co_return;
        }
        if (status == RequestParser::Status::headTooLarge) {
            // Named first: g++ 12 may destroy a brace-built temporary in a co_await operand twice.
            const HTTPVersion version{};
            co_await writeResponse(socket, headTooLargeAnswer(), version, false, false);
            co_return;
        }

        const HTTPVersion version = parser.version();
        const bool keepAlive = parser.keepAlive();
        if (parser.bodyTooLarge()) {
            co_await writeResponse(socket, bodyTooLargeAnswer(), version, false, false);
            co_return;
        }

        RouteRequest request = parser.takeRequest();
        const bool headRequest = request.method == HTTPMethod::Kind::HEAD;
        c.handling = true;
        c.startWatching();
        RouteResult result = co_await state.handler(std::move(request));
        if (c.clientLeft) co_return;
        const bool isStream = result.kind == RouteResult::Kind::stream;
        // A complete answer needs no more watching: nothing runs on the client's behalf any more.
        // A stream body does (it relays the upstream), so the watch goes on while it is written.
        c.watching = isStream;
        c.streaming = isStream;
        c.streamChunked = version.isAtLeast11();
        // A stop that came while the handler ran: the answer is the connection's last.
        co_await writeResponse(socket, std::move(result), version, keepAlive && !c.stopping, headRequest);
        c.watching = false;
        c.streaming = false;
        c.streamStopped = false;  // the routine ended on its own: its answer is whole
        c.handling = false;
        if (isStream || !keepAlive || c.stopping) co_return;
    }
}

asio::awaitable<void> serveConnection(std::shared_ptr<HTTPServer::State> state,
                                      std::shared_ptr<Connection> c) {
    try {
        co_await serveRequests(*state, *c);
    } catch (...) {
        // A failed read or write, a failed stream routine or a cancellation ends this connection
        // only; nothing is answered or recorded.
    }
    if (c->streamStopped) {
        // A stream ended by the stop still closes as a stream does (the client sees why).
        try {
            co_await asio::this_coro::reset_cancellation_state();
            std::string frames;
            appendBodyPart(frames, kStopFrames, c->streamChunked);
            if (c->streamChunked) frames.append(kLastChunk);
            co_await asio::async_write(c->socket, asio::buffer(frames), asio::use_awaitable);
        } catch (...) {
        }
    }
    c->endStop();
    c->endServing();
    c->stopHeadTimer();
    error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    c->socket.close(ec);
}

// On the server strand: the worker with the fewest open connections serves a new one, the
// accepting worker on a tie. The socket was accepted onto the accepting worker; moving it to
// another costs a thread hand-off, so a lone client (or one connection per stream) stays put.
std::size_t placeConnection(HTTPServer::State& state, tcp::socket& socket) {
    auto& loop = providers::EventLoop::shared();
    if (state.workerLoad.size() != loop.threadCount()) state.workerLoad.assign(loop.threadCount(), 0);
    std::size_t worker = kAcceptingWorker;
    for (std::size_t i = 0; i < state.workerLoad.size(); ++i)
        if (state.workerLoad[i] < state.workerLoad[worker]) worker = i;
    if (worker == kAcceptingWorker) return worker;
    error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return kAcceptingWorker;
    const auto native = socket.release(ec);
    if (ec) return kAcceptingWorker;
    tcp::socket moved(asio::make_strand(loop.contextAt(worker)));
    moved.assign(protocol, native, ec);
    if (ec) {
        ::close(native);  // the connection is dropped, as if the client had gone
        return kAcceptingWorker;
    }
    socket = std::move(moved);
    return worker;
}

// On the server strand: registers and starts one accepted connection.
// On the server strand: makes room for one more connection at the cap by closing the one idle
// the longest. False when every connection has a request in progress.
bool makeRoom(HTTPServer::State& state) {
    std::size_t open = 0;
    std::shared_ptr<Connection> oldest;
    for (auto& [id, connection] : state.connections) {
        if (connection->closing) continue;
        ++open;
        if (connection->idle && (!oldest || connection->idleSince < oldest->idleSince)) oldest = connection;
    }
    if (open < state.maxConnections) return true;
    if (!oldest) return false;
    oldest->closing = true;
    // Idleness ends on the connection's own strand: a request that has just begun is not cut.
    asio::post(oldest->socket.get_executor(), [oldest] {
        if (oldest->idle) oldest->stopOnStrand();
    });
    return true;
}

void startConnection(const std::shared_ptr<HTTPServer::State>& state, tcp::socket socket) {
    error_code ignored;
    if (state->connections.size() >= state->maxConnections && !makeRoom(*state)) {
        // Nothing can be closed for it: a short answer, written without waiting, and the close.
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(tooManyConnectionsAnswer()), ignored);
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
        return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::reuse_address(true), ignored);
    const std::size_t worker = placeConnection(*state, socket);
    if (!socket.is_open()) return;
    ++state->workerLoad[worker];

    auto connection = std::make_shared<Connection>(std::move(socket));
    const std::uint64_t id = ++state->nextConnectionID;
    state->connections.emplace(id, connection);
    auto executor = connection->socket.get_executor();

    // The coroutine marks the connection as no longer serving on its strand before it returns, so
    // nothing is emitted into the cancellation slot once the coroutine has ended; the connection
    // (and the signal behind that slot) lives at least until this completion has run.
    auto onEnd = [state, connection, id, worker](std::exception_ptr) {
        asio::post(state->strand, [state, id, worker] {
            --state->workerLoad[worker];
            state->connections.erase(id);
            if (state->draining && state->connections.empty()) state->drained.cancel();
        });
    };
    asio::co_spawn(executor, serveConnection(state, connection),
                   asio::bind_cancellation_slot(connection->cancellationSlot(),
                                                asio::bind_executor(executor, std::move(onEnd))));
    // A stop requested meanwhile (this thread may have been held up while the connection already
    // served) is the same stop: a request in progress keeps its grace, a stream its closing frames.
    if (state->stopRequested)
        asio::post(executor, [connection, grace = state->limits.stopGrace] { connection->beginStop(grace); });
}

// On the server strand: the next accepted connection, or the error that stopped the accept.
asio::awaitable<std::tuple<error_code, tcp::socket>> acceptNext(HTTPServer::State& state,
                                                                tcp::acceptor& acceptor) {
    if (state.failingAccepts > 0) {
        --state.failingAccepts;
        co_return std::tuple{state.acceptFailure, tcp::socket(state.context)};
    }
    // Each connection lives on one worker with everything it starts (see placeConnection).
    auto executor =
        asio::any_io_executor(asio::make_strand(providers::EventLoop::shared().contextAt(kAcceptingWorker)));
    co_return co_await acceptor.async_accept(std::move(executor), kNoThrow);
}

bool cancelled(const asio::cancellation_state& cs) {
    return cs.cancelled() != asio::cancellation_type::none;
}

// The address to listen on: `host` as a numeric address, else the first address it resolves to.
// Nothing when the look-up was cancelled.
asio::awaitable<std::optional<tcp::endpoint>> resolveEndpoint(const std::string& host, int port) {
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) co_return tcp::endpoint(address, static_cast<unsigned short>(port));
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [rec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::passive, kNoThrow);
    if (rec == asio::error::operation_aborted) co_return std::nullopt;
    if (rec || results.empty())
        throw ServerError::bindFailed("cannot resolve the host \"" + host + "\"" +
                                      (rec ? ": " + rec.message() : std::string()) + ".");
    co_return results.begin()->endpoint();
}

// On the server strand: closes the listener, ends every connection and waits until all have ended.
asio::awaitable<void> shutDown(const std::shared_ptr<HTTPServer::State>& state) {
    state->stopAllOnStrand();
    state->draining = true;
    while (!state->connections.empty()) {
        state->drained.expires_at(asio::steady_timer::time_point::max());
        co_await state->drained.async_wait(kNoThrow);
    }
    state->acceptor.reset();
}

asio::awaitable<void> runOnStrand(std::shared_ptr<HTTPServer::State> state,
                                  std::function<void(int)> onRunning) {
    // Cancellation only interrupts the wait in progress; the shutdown below must run to its end.
    co_await asio::this_coro::throw_if_cancelled(false);

    state->maxConnections = state->limits.maxConnections;
    if (state->maxConnections == 0) {
        const std::size_t descriptors = raiseDescriptorLimit();
        state->maxConnections = std::clamp<std::size_t>(
            (descriptors - std::min<std::size_t>(descriptors, 64)) / 2, 16, kMaxDefaultConnections);
    }

    const int port = state->port;
    if (port < (state->allowEphemeralPort ? 0 : 1) || port > 65535)
        throw ServerError::bindFailed("port " + std::to_string(port) + " is outside the range 1\u201365535.");
    if (state->stopRequested) co_return;

    const std::optional<tcp::endpoint> resolved = co_await resolveEndpoint(state->host, port);
    if (!resolved || state->stopRequested || cancelled(co_await asio::this_coro::cancellation_state))
        co_return;
    const tcp::endpoint endpoint = *resolved;
    tcp::acceptor& acceptor = state->acceptor.emplace(state->strand);
    auto fail = [&](const error_code& ec) -> ServerError {
        state->acceptor.reset();
        if (ec == asio::error::address_in_use) return ServerError::portInUse(state->host, port);
        return ServerError::bindFailed(ec.message() + ".");
    };
    error_code ec;
    if (acceptor.open(endpoint.protocol(), ec); ec) throw fail(ec);
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) throw fail(ec);
    if (acceptor.bind(endpoint, ec); ec) throw fail(ec);
    if (acceptor.listen(kListenBacklog, ec); ec) throw fail(ec);
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) throw fail(ec);

    const bool stopped = state->stopRequested || cancelled(co_await asio::this_coro::cancellation_state);
    if (!stopped) onRunning(bound.port());

    // A cancellation that arrives between two waits is only recorded in the cancellation state:
    // look at it before each wait, so that none is lost.
    while (!stopped && !state->stopRequested && !cancelled(co_await asio::this_coro::cancellation_state)) {
        auto [aec, socket] = co_await acceptNext(*state, acceptor);
        if (!aec) {
            startConnection(state, std::move(socket));
            continue;
        }
        if (aec == asio::error::operation_aborted || state->stopRequested) break;
        if (isPerConnectionAcceptError(aec)) continue;
        if (isResourceAcceptError(aec)) {
            state->pause.expires_after(kAcceptPause);
            co_await state->pause.async_wait(kNoThrow);
            continue;
        }
        // Anything else means the listener itself is broken.
        co_await shutDown(state);
        throw boost::system::system_error(aec, "accept");
    }
    co_await shutDown(state);
}

}  // namespace

HTTPServer::HTTPServer(std::string host, int port, Handler handler)
    : HTTPServer(std::move(host), port, std::move(handler), false) {}

HTTPServer::HTTPServer(std::string host, int port, Handler handler, bool allowEphemeralPort)
    : m_state(std::make_shared<State>(std::move(host), port, std::move(handler), allowEphemeralPort)) {}

std::unique_ptr<HTTPServer> HTTPServer::onEphemeralPortForTesting(std::string host, Handler handler) {
    return std::unique_ptr<HTTPServer>(new HTTPServer(std::move(host), 0, std::move(handler), true));
}

HTTPServer::~HTTPServer() {
    stop();
}

const std::string& HTTPServer::host() const {
    return m_state->host;
}

int HTTPServer::port() const {
    return m_state->port;
}

asio::awaitable<void> HTTPServer::run(std::function<void(int)> onRunning) {
    if (m_state->started.exchange(true)) throw std::logic_error("HTTPServer::run called twice");
    auto state = m_state;
    co_await asio::co_spawn(state->strand, runOnStrand(state, std::move(onRunning)), asio::use_awaitable);
}

void HTTPServer::stop() {
    m_state->stopRequested = true;
    asio::post(m_state->strand, [state = m_state] { state->stopAllOnStrand(); });
}

void HTTPServer::setHeadCheck(HeadCheck check) {
    m_state->headCheck = std::move(check);
}

void HTTPServer::setLimits(const Limits& limits) {
    m_state->limits = limits;
}

void HTTPServer::failAcceptsForTesting(int errorNumber, int count) {
    asio::post(m_state->strand, [state = m_state, errorNumber, count] {
        state->failingAccepts = count;
        state->acceptFailure = error_code(errorNumber, boost::system::system_category());
    });
}

}  // namespace velmo::gateway
