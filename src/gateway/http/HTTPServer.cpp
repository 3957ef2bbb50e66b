#include "gateway/http/HTTPServer.h"

#include "gateway/http/BodyBudget.h"
#include "gateway/http/CannedAnswers.h"
#include "gateway/http/ClientConnection.h"
#include "gateway/http/ConnectionAdmission.h"
#include "gateway/http/RequestParser.h"
#include "gateway/http/ResponseWriter.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace velmo::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Pause before accepting again after the process or system ran out of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections taken from the listen queue at once after an accept (see acceptWaiting).
constexpr int kAcceptBurst = 128;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// How much of the rest of a refused body one read takes.
constexpr std::size_t kDrainBytes = 64 * 1024;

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
          drained(strand) {
        bodyBudget.configure(limits.bodyBudget, limits.smallBodyReserve);
    }

    const std::string host;
    const int port;
    const Handler handler;
    const bool allowEphemeralPort;
    HeadCheck headCheck;
    Limits limits;
    BodyBudget bodyBudget;  // request bodies held now, over all connections
    asio::io_context& context;
    asio::strand<asio::io_context::executor_type> strand;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> started{false};

    // Touched only on `strand`.
    std::optional<tcp::acceptor> acceptor;
    asio::steady_timer pause;    // the pause after a resource accept error
    asio::steady_timer drained;  // woken when the last connection has ended during shutdown
    ConnectionAdmission admission;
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
        for (auto& [id, connection] : admission.connections())
            asio::post(connection->socket().get_executor(),
                       [c = connection, grace = limits.stopGrace] { c->beginStop(grace); });
    }
};

namespace {

// After the head of a request with a body: the answer that refuses it, if any. The body budget
// is charged later, as the body arrives, so an announced length holds nothing by itself.
std::optional<RouteResult> checkHead(HTTPServer::State& state, const RequestParser& parser) {
    if (state.headCheck) {
        if (auto refusal = state.headCheck(parser.head())) return refusal;
    }
    if (parser.announcedLength().value_or(0) > kMaxBodyBytes) return CannedAnswers::bodyTooLarge();
    return std::nullopt;
}

// The time limit on a request head: shorter while the connection cap is more than half used, so
// that trickled heads give their slots back sooner.
std::chrono::milliseconds headTimeout(const HTTPServer::State& state) {
    const HTTPServer::Limits& limits = state.limits;
    return state.admission.busy() ? std::min(limits.headTimeout, limits.busyHeadTimeout) : limits.headTimeout;
}

// A request answered without calling the handler: by the server's own refusals (the head check,
// the body's limit and budget, its time limits) or to make room at the cap. The connection
// closes after it.
struct Refusal {
    // The answer, or its bytes as they stand (the canned answer at the cap).
    std::variant<RouteResult, std::string_view> answer;
    HTTPVersion version;
    // The client may still be sending the body: what still comes is read and dropped for a
    // short while, since closing with unread bytes would reset the connection, and the client
    // could lose the answer.
    bool drain = false;
};

// Reads and drops what the client still sends, until it closes, the read fails or the read is
// cancelled. What is dropped goes to one buffer per worker thread: every read of this connection
// runs on its worker's one thread, so large reads cost no memory per connection (a burst of refused
// uploads drains many at once).
asio::awaitable<void> dropInput(tcp::socket& socket) {
    static thread_local std::array<char, kDrainBytes> dropped;
    for (;;) {
        const auto [ec, n] = co_await socket.async_read_some(asio::buffer(dropped), kNoThrow);
        if (ec) co_return;
    }
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(kNoThrow);
}

// Writes `refusal` and, when the client may still be sending, stops sending and reads and drops
// what still comes, for at most `drainTime`. The reads and the time limit race as one awaited
// operation that ends only once both have completed (the loser cancelled), so that no handler of
// either can run after this returns and the connection is freed.
asio::awaitable<void> refuse(tcp::socket& socket, Refusal refusal, std::chrono::milliseconds drainTime) {
    if (const auto* bytes = std::get_if<std::string_view>(&refusal.answer)) {
        co_await asio::async_write(socket, asio::buffer(*bytes), asio::use_awaitable);
    } else {
        const HTTPVersion version = refusal.version;
        co_await writeResponse(socket, std::move(std::get<RouteResult>(refusal.answer)), version, false,
                               false);
    }
    if (!refusal.drain) co_return;
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    using namespace asio::experimental::awaitable_operators;
    co_await (dropInput(socket) || sleepFor(drainTime));
}

// The answer to a connection chosen to make room at the cap while its request was arriving.
Refusal refusalForRoom() {
    return {CannedAnswers::tooManyConnections(), HTTPVersion{}, true};
}

// How reading one request ended: the request's end (complete, badRequest or headTooLarge), its
// refusal, or nothing when the client closed or a read failed (nothing more is answered).
using RequestEnd = std::variant<std::monostate, RequestParser::Status, Refusal>;

// Why no input came: a time limit or the cap (answered), else the client closed or the read
// failed (a request cut short never reaches the handler).
RequestEnd noInput(const HTTPServer::State& state, const ClientConnection& c, const RequestParser& parser,
                   std::optional<std::chrono::milliseconds> headLimit) {
    const HTTPServer::Limits& limits = state.limits;
    switch (c.cut()) {
        case ClientConnection::Cut::deadline:
            if (parser.midHead())
                return Refusal{
                    CannedAnswers::headTimedOut(headLimit.value_or(limits.headTimeout)), {}, false};
            return Refusal{CannedAnswers::bodyTimedOut(limits.bodyTimeout), {}, false};
        case ClientConnection::Cut::tooSlow:
            return Refusal{CannedAnswers::bodyTooSlow(limits.bodyMinimumBytes, limits.bodyWindow), {}, false};
        case ClientConnection::Cut::evicted:
            return refusalForRoom();
        case ClientConnection::Cut::none:
            break;
    }
    return std::monostate{};
}

// Refuses the request being read with `answer`; a body still on its way is drained (unless the
// client waits for "100 Continue" and so sends none).
Refusal refuseBody(const RequestParser& parser, RouteResult answer, bool bodyWhole) {
    return {std::move(answer), parser.version(), !bodyWhole && !parser.expectsContinue()};
}

// Charges the request being read for what its body holds now: the bytes that have arrived, its
// head (kept with the request) and the pages of the read buffer its reads have filled. A body
// announced no larger than `smallBody` (or, chunked, not grown past it) may draw on the reserve.
bool chargeBody(const HTTPServer::State& state, const ClientConnection& c, const RequestParser& parser,
                BodyBudget::Lease& lease) {
    const std::uint64_t size =
        std::max<std::uint64_t>(parser.announcedLength().value_or(0), parser.bodySize());
    return lease.growTo(parser.bodySize() + parser.headSize() + c.readBufferHeld(),
                        size <= state.limits.smallBody);
}

// Reads the next request into `parser`, feeding it what the connection receives, and tells how
// reading it ended.
asio::awaitable<RequestEnd> readRequest(HTTPServer::State& state, ClientConnection& c, RequestParser& parser,
                                        BodyBudget::Lease& lease) {
    using Stage = ClientConnection::Stage;
    std::optional<std::chrono::milliseconds> headLimit;  // in force once the head has begun
    for (;;) {
        if (!c.holdsUnparsed()) {
            if (!parser.midRequest()) {
                c.releaseBufferIfDrained();
                c.enterStage(Stage::idle);
            } else if (!parser.midHead()) {
                // The body must keep its pace from the end of its head, checked only when there
                // is something to wait for (a body that came with its head costs no timer).
                const HTTPServer::Limits& limits = state.limits;
                c.startBodyPace({limits.bodyMinimumBytes, limits.bodyWindow, limits.bodyTimeout});
            }
            const bool gotInput = co_await c.awaitInput();
            if (!gotInput) co_return noInput(state, c, parser, headLimit);
        }
        // Progress: the read that brought these bytes counted them; bytes left from a pipelined
        // request after an answer begin the request here.
        const Stage stage = c.standing().stage;
        if (stage == Stage::idle || stage == Stage::answering) c.beginRequest(c.unparsed().size());
        const auto step = parser.feed(c.unparsed());
        if (parser.midHead()) {
            if (!headLimit) headLimit = headTimeout(state);
            c.startDeadline(*headLimit);
        } else if (!parser.midRequest()) {
            c.stopDeadline();
        } else if (c.standing().stage == Stage::head) {
            c.enterStage(Stage::body);
        }
        switch (step.status) {
            case RequestParser::Status::headComplete:
                c.consume(step.consumed);
                if (auto refusal = checkHead(state, parser))
                    co_return refuseBody(parser, std::move(*refusal), false);
                // Charged before anything of the body is asked for or kept.
                if (!chargeBody(state, c, parser, lease))
                    co_return refuseBody(parser, CannedAnswers::bodyBudgetSpent(), false);
                c.stopDeadline();  // the head's
                if (parser.expectsContinue())
                    co_await asio::async_write(c.socket(), asio::buffer(CannedAnswers::kContinue),
                                               asio::use_awaitable);
                break;
            case RequestParser::Status::needMore:
                c.consume(c.unparsed().size());
                // The body is charged as it arrives (a request without a body never is).
                if (parser.midRequest() && !parser.midHead() && !chargeBody(state, c, parser, lease))
                    co_return refuseBody(parser, CannedAnswers::bodyBudgetSpent(), false);
                break;
            default:
                c.consume(step.consumed);
                // The last part of the body may have come with its end.
                if (step.status == RequestParser::Status::complete && parser.bodySize() > 0 &&
                    !chargeBody(state, c, parser, lease))
                    co_return refuseBody(parser, CannedAnswers::bodyBudgetSpent(), true);
                // Chosen to make room after its last bytes were read: its slot is given away.
                if (c.cut() == ClientConnection::Cut::evicted) co_return refusalForRoom();
                co_return step.status;
        }
    }
}

// Answers one request that `readRequest` ended with `status`: the parser's own refusals, else the
// handler's answer. False when the connection closes after it.
asio::awaitable<bool> answerRequest(HTTPServer::State& state, ClientConnection& c, RequestParser& parser,
                                    RequestParser::Status status) {
    tcp::socket& socket = c.socket();
    if (status == RequestParser::Status::badRequest) {
        co_await asio::async_write(socket, asio::buffer(kBadRequestAnswer), asio::use_awaitable);
        co_return false;
    }
    if (status == RequestParser::Status::headTooLarge) {
        // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
        const HTTPVersion version{};
        co_await writeResponse(socket, CannedAnswers::headTooLarge(), version, false, false);
        co_return false;
    }

    const HTTPVersion version = parser.version();
    const bool keepAlive = parser.keepAlive();
    if (parser.bodyTooLarge()) {
        co_await writeResponse(socket, CannedAnswers::bodyTooLarge(), version, false, false);
        co_return false;
    }

    const bool expectsContinue = parser.expectsContinue();
    RouteRequest request = parser.takeRequest();
    const bool headRequest = request.method == HTTPMethod::Kind::HEAD;
    c.beginHandling(version, headRequest, expectsContinue);
    RouteResult result = co_await state.handler(std::move(request));
    // A client that has gone, or a stop that ended the handler (its 503 is written on the way out).
    if (c.answerForfeited()) co_return false;
    const bool isStream = result.kind == RouteResult::Kind::stream;
    c.beginWriting(isStream, version.isAtLeast11());
    // A stop that came while the handler ran, or the end of input with no further request held:
    // the answer is the connection's last.
    const bool last = !keepAlive || c.stopping() || (c.inputEnded() && !c.holdsUnparsed());
    co_await writeResponse(socket, std::move(result), version, !last, headRequest, &c.answerProgress());
    c.answerDone();
    co_return !isStream && !last;
}

// The requests of one connection, one after another. Returns when the connection must close.
asio::awaitable<void> serveRequests(HTTPServer::State& state, ClientConnection& c) {
    RequestParser parser;
    parser.stopAfterHeads(true);
    for (;;) {
        BodyBudget::Lease lease(state.bodyBudget);
        RequestEnd end = co_await readRequest(state, c, parser, lease);
        if (auto* refusal = std::get_if<Refusal>(&end)) {
            // The request's time limits end with it: one running out now would cut the refusal's
            // drain short and close under a body still on its way.
            c.stopDeadline();
            // Nothing of a refused request is kept while its refusal is written and the rest of
            // its body drained: its share of the body budget is free at once.
            lease.release();
            parser.discardBody();
            c.discardInput();
            co_await refuse(c.socket(), std::move(*refusal), state.limits.refusedBodyDrainTime);
            co_return;
        }
        const auto* status = std::get_if<RequestParser::Status>(&end);
        if (!status) co_return;
        if (!co_await answerRequest(state, c, parser, *status)) co_return;
    }
}

asio::awaitable<void> serveConnection(std::shared_ptr<HTTPServer::State> state,
                                      std::shared_ptr<ClientConnection> c) {
    try {
        co_await serveRequests(*state, *c);
    } catch (...) {
        // A failed read or write, a failed stream routine or a cancellation ends this connection
        // only; nothing is answered or recorded.
    }
    const ClientConnection::LastWords lastWords = c->takeLastWords();
    if (lastWords == ClientConnection::LastWords::closingFrames) {
        // A stream ended by the stop still closes as a stream does (the client sees why).
        try {
            co_await asio::this_coro::reset_cancellation_state();
            std::string frames;
            appendBodyPart(frames, CannedAnswers::kStopFrames, c->streamChunked());
            if (c->streamChunked()) frames.append(kLastChunk);
            co_await asio::async_write(c->socket(), asio::buffer(frames), asio::use_awaitable);
        } catch (...) {
        }
    } else if (lastWords == ClientConnection::LastWords::shuttingDown) {
        // A request whose handler the stop ended before any byte of its answer went out.
        try {
            co_await asio::this_coro::reset_cancellation_state();
            const HTTPVersion version = c->answerVersion();
            co_await writeResponse(c->socket(), CannedAnswers::shuttingDown(), version, false,
                                   c->headRequest());
        } catch (...) {
        }
    }
    c->endStop();
    c->endServing();
    c->stopDeadline();
    error_code ec;
    c->socket().shutdown(tcp::socket::shutdown_send, ec);
    c->socket().close(ec);
}

// On the server strand: admits and starts one connection, accepted onto `worker`. Everything
// that can wait (the socket's options, the coroutine's frames) is done on the connection's own
// worker, so that the one accepting strand gets through a burst of connections sooner.
void startConnection(const std::shared_ptr<HTTPServer::State>& state, tcp::socket socket,
                     std::size_t worker) {
    std::optional<ConnectionAdmission::Admitted> admitted = state->admission.admit(std::move(socket), worker);
    if (!admitted) return;
    auto connection = admitted->connection;
    auto executor = connection->socket().get_executor();

    // The coroutine marks the connection as no longer serving on its strand before it returns, so
    // nothing is emitted into the cancellation slot once the coroutine has ended; the connection
    // (and the signal behind that slot) lives at least until this completion has run.
    auto onEnd = [state, connection, id = admitted->id, worker = admitted->worker](std::exception_ptr) {
        asio::post(state->strand, [state, id, worker] {
            state->admission.remove(id, worker);
            if (state->draining && state->admission.connections().empty()) state->drained.cancel();
        });
    };
    asio::post(executor, [state, connection, executor, onEnd = std::move(onEnd)] {
        connection->setUpSocket();
        try {
            asio::co_spawn(executor, serveConnection(state, connection),
                           asio::bind_cancellation_slot(connection->cancellationSlot(),
                                                        asio::bind_executor(executor, onEnd)));
        } catch (const std::bad_alloc&) {
            // No memory for its coroutine: dropped as if the client had gone, and ended like any
            // other connection (nothing may be thrown out of a worker's handler).
            connection->endServing();
            error_code ec;
            connection->socket().close(ec);
            onEnd(nullptr);
        }
    });
    // A stop requested meanwhile (this thread may have been held up while the connection already
    // served) is the same stop: a request in progress keeps its grace, a stream its closing frames.
    if (state->stopRequested)
        asio::post(executor, [connection, grace = state->limits.stopGrace] { connection->beginStop(grace); });
}

// On the server strand: the next connection, accepted onto `worker`, or the error that stopped
// the accept.
asio::awaitable<std::tuple<error_code, tcp::socket>> acceptNext(HTTPServer::State& state,
                                                                tcp::acceptor& acceptor, std::size_t worker) {
    if (state.failingAccepts > 0) {
        --state.failingAccepts;
        co_return std::tuple{state.acceptFailure, tcp::socket(state.context)};
    }
    // Each connection lives on one worker with everything it starts (see ConnectionAdmission),
    // registered there from the start.
    auto executor =
        asio::any_io_executor(asio::make_strand(providers::EventLoop::shared().contextAt(worker)));
    co_return co_await acceptor.async_accept(std::move(executor), kNoThrow);
}

// On the server strand, after an accept: takes at once what else waits in the listen queue, up
// to kAcceptBurst. Each wait for an accept is a turn of the accepting worker's whole queue; while
// its connections are busy (bodies pouring in), a burst of connections taken one per turn, and a
// `/health` behind them, would wait in the listen queue for seconds. An error (none waiting, or
// one the next wait meets again and handles) ends the burst.
void acceptWaiting(const std::shared_ptr<HTTPServer::State>& state, tcp::acceptor& acceptor) {
    for (int i = 0; i < kAcceptBurst && state->failingAccepts == 0 && !state->stopRequested; ++i) {
        const std::size_t worker = state->admission.nextWorker();
        tcp::socket socket(
            asio::any_io_executor(asio::make_strand(providers::EventLoop::shared().contextAt(worker))));
        error_code ec;
        acceptor.accept(socket, ec);
        if (ec) return;
        startConnection(state, std::move(socket), worker);
    }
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
    while (!state->admission.connections().empty()) {
        state->drained.expires_at(asio::steady_timer::time_point::max());
        co_await state->drained.async_wait(kNoThrow);
    }
    state->acceptor.reset();
}

asio::awaitable<void> runOnStrand(std::shared_ptr<HTTPServer::State> state,
                                  std::function<void(int)> onRunning) {
    state->admission.setCap(state->limits.maxConnections);
    state->admission.setNewcomerGrace(state->limits.newcomerGrace);

    const int port = state->port;
    if (port < (state->allowEphemeralPort ? 0 : 1) || port > 65535)
        throw ServerError::bindFailed("port " + std::to_string(port) + " is outside the range 1\u201365535.");
    if (state->stopRequested) co_return;

    const std::optional<tcp::endpoint> resolved = co_await resolveEndpoint(state->host, port);
    if (!resolved || state->stopRequested) co_return;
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
    // The largest backlog the system allows (the kernel caps it at net.core.somaxconn): clients
    // that connect in a burst wait in it instead of for a SYN retransmission.
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) throw fail(ec);
    // Accepts outside the waits never block (see acceptWaiting); the waits are not affected.
    if (acceptor.non_blocking(true, ec); ec) throw fail(ec);
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) throw fail(ec);

    if (!state->stopRequested) onRunning(bound.port());

    // A stop that arrives between two waits is only recorded in `stopRequested`: look at it before
    // each wait, so that none is lost.
    while (!state->stopRequested) {
        const std::size_t worker = state->admission.nextWorker();
        auto [aec, socket] = co_await acceptNext(*state, acceptor, worker);
        if (!aec) {
            startConnection(state, std::move(socket), worker);
            acceptWaiting(state, acceptor);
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
    // A cancellation of this coroutine is a stop. It is not handed on to the coroutine on the
    // strand: Asio's co_spawn lets a cancellation that reaches a coroutine before it first runs, or
    // after it returned without ever waiting, escape on the executor's thread, which would end
    // the process.
    asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) {
        slot.assign([state](asio::cancellation_type type) {
            if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
            state->stopRequested = true;
            asio::post(state->strand, [state] { state->stopAllOnStrand(); });
        });
    }
    // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
    auto served =
        asio::co_spawn(state->strand, runOnStrand(state, std::move(onRunning)),
                       asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    co_await std::move(served);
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
    m_state->bodyBudget.configure(limits.bodyBudget, limits.smallBodyReserve);
}

std::uint64_t HTTPServer::idleEntriesForTesting() const {
    return m_state->admission.idleEntries();
}

std::size_t HTTPServer::bodyBudgetHeldForTesting() const {
    return m_state->bodyBudget.held();
}

void HTTPServer::failAcceptsForTesting(int errorNumber, int count) {
    asio::post(m_state->strand, [state = m_state, errorNumber, count] {
        state->failingAccepts = count;
        state->acceptFailure = error_code(errorNumber, boost::system::system_category());
    });
}

}  // namespace velmo::gateway
