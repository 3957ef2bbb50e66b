#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmo::gateway {

// One accepted client connection. Everything in it is touched only on the connection's strand
// (the socket's executor), which is also where its coroutine and every completion below run;
// the atomics are also read by the server's strand to pick a connection to close at the cap.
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
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    explicit ClientConnection(boost::asio::ip::tcp::socket s);

    boost::asio::ip::tcp::socket socket;
    std::vector<char> buffer;
    std::size_t begin = 0;  // unparsed bytes are buffer[begin, end)
    std::size_t end = 0;
    bool watching = false;  // a handler or stream body is running: watch for the client leaving
    bool clientLeft = false;
    bool headTimedOut = false;

    // Read by the server strand to pick a connection to close at the cap.
    std::atomic<bool> idle{false};  // waiting for a request, nothing of it received
    std::atomic<std::int64_t> idleSince{0};
    std::atomic<bool> closing{false};  // chosen to be closed at the cap

    void markIdle(bool on);

    // Starts the time limit of a request head (once per head); its end stops the read in flight.
    void startHeadTimer(std::chrono::milliseconds timeout);
    void stopHeadTimer();

    // Waits until a read has completed; true when there are unparsed bytes. False when the client
    // closed, the read failed or the coroutine was cancelled; the caller then ends the connection.
    boost::asio::awaitable<bool> awaitInput();

    // Keeps one read in flight while `watching` (see above). Call when the handler starts.
    void startWatching();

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
    void beginStop(std::chrono::milliseconds grace);

    // Ends the stream routine (and its upstream transfer); the socket stays open for the closing
    // frames, for at most a second.
    void stopStream();

    void endStop() { m_graceTimer.cancel(); }

    // Cancels whatever the connection awaits (a read, the handler, a write) and closes the socket.
    void stopOnStrand();

    boost::asio::cancellation_slot cancellationSlot() { return m_cancel.slot(); }

private:
    void startRead();
    void onRead(const boost::system::error_code& ec, std::size_t n);

    boost::asio::steady_timer m_wake;           // woken when a read completes
    boost::asio::cancellation_signal m_cancel;  // bound to the coroutine; emitted only while serving
    bool m_serving = true;
    boost::asio::steady_timer m_headTimer;
    bool m_headTimerRunning = false;
    boost::asio::steady_timer m_graceTimer;  // the stop's grace period, then the time for closing frames
    bool m_reading = false;                  // a read is in flight into buffer[end, size)
    bool m_inputEnded = false;               // the client closed its side, or reading failed
};

}  // namespace velmo::gateway
