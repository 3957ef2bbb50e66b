#pragma once

#include "gateway/http/RouteRequest.h"
#include "gateway/http/ServerError.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmo::gateway {

// The gateway's local HTTP/1.1 server. It listens on one host and port on the process-wide event
// loop, serves every connection in a coroutine of its own (requests of one connection strictly one
// after another, connections in parallel), reads each request whole (body at most 32 MiB) and
// hands it to the one handler, then writes the handler's RouteResult back. A client that leaves
// while its handler or stream body runs is noticed as soon as its socket shows it: the handler's
// coroutine gets the terminal cancellation and no answer is written. A client that only shuts
// down its sending side after its request still gets the answer (the connection closes after
// it): the end of input alone cancels nothing; it is told apart from a hang-up by the reset a
// closed client sends back to the answer or to a probe (see ClientConnection). Bytes of a
// pipelined next request that arrive meanwhile are kept for after the answer.
//
// Threading: `run` may be awaited from any executor; the accept loop and the connections run on
// the event loop's threads. The handler is called concurrently from several connections and must
// be safe for that. `stop` may be called from any thread.
class HTTPServer {
public:
    // The one request handler. It never throws: every failure is already an answer.
    using Handler = std::function<boost::asio::awaitable<RouteResult>(RouteRequest)>;

    // Called with the head of each request that has a body, before any byte of that body is kept.
    // An answer refuses the request: it is written with "Connection: close" at once (what the
    // client still sends of the body is then read and dropped for at most 2 s, unless it waits
    // for "100 Continue"), and the handler is not called. Nothing lets the request go on. A
    // "Content-Length" past the 32 MiB body limit is refused the same way with 413.
    using HeadCheck = std::function<std::optional<RouteResult>(const RouteRequest&)>;

    // What clients together may make the server hold. The defaults sit far above real use.
    struct Limits {
        // The memory of request bodies held at once over all connections, every body charged from
        // the end of its head until its answer is written: its bytes as they arrive, its head and
        // the part of the connection's read buffer that its reads have filled. A body that would
        // pass the budget gets 503, unless it is announced (or, chunked, has grown) no larger than
        // `smallBody` and fits in `smallBodyReserve`, kept beyond the budget for such bodies alone,
        // so that ordinary requests still get in while large uploads hold the whole budget.
        std::size_t bodyBudget = 128u * 1024 * 1024;
        std::size_t smallBodyReserve = 16u * 1024 * 1024;
        std::size_t smallBody = 256 * 1024;
        // Open client connections. At the cap one connection without an answer in progress makes
        // room for a newcomer, in the order ConnectionAdmission gives (idle ones first, then
        // requests still arriving by their pace); only when every request is being answered does
        // the newcomer get 503. 0: half of the descriptor limit (after raising it to the hard
        // limit), at most 4,096, so that upstream sockets and files always have room.
        std::size_t maxConnections = 0;
        // A connection accepted this recently that has sent nothing yet is not taken for idle:
        // its request is on its way (see ConnectionAdmission for where it stands in the order).
        std::chrono::milliseconds newcomerGrace{2'000};
        // Once the first byte of a request head has arrived, the whole head must follow within
        // this time (else 408 and the connection closes); while more than half of the connection
        // cap is in use, within `busyHeadTimeout` when that is shorter. Idle connections have no
        // time limit.
        std::chrono::milliseconds headTimeout{60'000};
        std::chrono::milliseconds busyHeadTimeout{10'000};
        // Once the head is in, the body must keep arriving: at least `bodyMinimumBytes` in every
        // `bodyWindow` until it is whole, and all of it within `bodyTimeout` (else 408 and the
        // connection closes), so that no body holds budget or a slot without being sent, while a
        // large one sent slowly but steadily is taken.
        std::size_t bodyMinimumBytes = 64 * 1024;
        std::chrono::milliseconds bodyWindow{15'000};
        std::chrono::milliseconds bodyTimeout{600'000};
        // On a stop, how long a handler that is running may still take to give its answer (which
        // is then written, with "Connection: close"; past it the handler is ended and the request
        // answered 503 "The router is shutting down."); a stream answer is ended at once instead.
        std::chrono::milliseconds stopGrace{3'000};
        // After a refusal written while the client may still be sending its body, how long what
        // still comes is read and dropped before the connection closes (closing with unread bytes
        // would reset the connection, and the client could lose the answer).
        std::chrono::milliseconds refusedBodyDrainTime{2'000};
    };

    // Builds the server; no socket is opened until `run`. Ports outside 1–65535 are refused by `run`.
    HTTPServer(std::string host, int port, Handler handler);
    // A server that also accepts port 0 (the system picks a free port, given to `onRunning`), for
    // tests that must not depend on a fixed port.
    static std::unique_ptr<HTTPServer> onEphemeralPortForTesting(std::string host, Handler handler);

    // Stops a running server (see `stop`).
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    const std::string& host() const;
    int port() const;

    // Binds and listens (the system's largest backlog, address reuse), calls `onRunning(boundPort)` once
    // listening (from an event-loop thread), and serves until `stop()` or a terminal cancellation of the
    // awaiting coroutine; then it stops accepting, cancels every connection (running handlers
    // included), waits until all have closed, and returns. Runs once per server.
    //
    // Throws ServerError when the listener cannot be opened (`onRunning` is then never called), and
    // boost::system::system_error when accepting fails for good after it started; transient accept
    // failures (out of descriptors or memory, a connection aborted before it was accepted) only
    // pause the accept loop.
    boost::asio::awaitable<void> run(std::function<void(int)> onRunning);

    // Call before `run`.
    void setHeadCheck(HeadCheck check);
    void setLimits(const Limits& limits);

    // Thread-safe: stops accepting and ends every connection: an idle one at once; a running
    // handler may still answer within Limits::stopGrace (else its request is answered 503 with
    // "Connection: close"); a stream answer ends at once with an error frame and "data: [DONE]".
    // `run` then returns. Calling it
    // before `run` makes `run` return at once without listening.
    void stop();

    // Test seam: the next `count` accepts fail with the system error number `errorNumber` instead
    // of taking a connection (which waits in the backlog meanwhile), as when the process is out of
    // descriptors. Running a process out of descriptors for real also starves the sanitizers'
    // runtime, which needs a pipe to check object types. Call it before `run`.
    void failAcceptsForTesting(int errorNumber, int count);
    // Test seam, thread-safe: how many times a connection has gone back to idle after a request,
    // so that a test knows that one is idle before its next newcomer.
    std::uint64_t idleEntriesForTesting() const;
    // The request body bytes the server's connections hold now.
    std::size_t bodyBudgetHeldForTesting() const;

    struct State;  // defined in the .cpp

private:
    HTTPServer(std::string host, int port, Handler handler, bool allowEphemeralPort);

    std::shared_ptr<State> m_state;
};

}  // namespace velmo::gateway
