#pragma once

#include "gateway/http/BodyPace.h"
#include "gateway/http/HTTPVersion.h"
#include "gateway/http/ResponseWriter.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmo::gateway {

// A connection's read buffer, taken uninitialised: every byte is written by a read before it is
// parsed, so taking one costs no zero-fill.
class ReadBuffer {
public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    void take(std::size_t size) {
        m_bytes = std::make_unique_for_overwrite<char[]>(size);
        m_size = size;
    }
    void release() {
        m_bytes.reset();
        m_size = 0;
    }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
};

// One accepted client connection. Everything in it is touched only on the connection's strand
// (the socket's executor), which is also where its coroutine and every completion below run;
// `stage`, `stageSince` and the request's progress are also read by the server's strand to pick a
// connection to close at the cap.
//
// Reads: the coroutine asks for input with `awaitInput`; the bytes land in `buffer[begin, end)`.
// The buffer is taken when the first byte is there to read and given back whenever everything in
// it has been parsed and no read is in flight, so a connection that sends nothing holds none.
// While a handler or a stream body runs (`watching`), a read stays in flight so that a client
// that leaves is noticed at once rather than at the next write: a socket error emits the terminal
// cancellation into the coroutine, which the request handling obeys (it stops the upstream
// transfer and starts no retry). Bytes of a pipelined next request that arrive meanwhile are kept,
// up to the size of the buffer (then reading pauses until they are parsed).
//
// The end of input alone does not end the request: a client may shut down its sending side once
// its request is out and still read the answer. TCP cannot tell that half-close from a hang-up by
// reading; the difference shows when a byte reaches a peer that has closed both directions: it
// answers with a reset. So at the end of input the connection watches the socket for an error,
// and the answer's own write settles it. Where bytes of its own can go to the client earlier, and
// nothing else is on the way to it (bytes still on the way provoke the same reset), it writes a
// probe the client must accept: inside an event stream a comment line, and before the answer the
// interim "HTTP/1.1 100 Continue", but only to a request that carried "Expect: 100-continue"
// (other clients, HTTP/1.0 ones above all, may take an interim answer for a bad one). A client
// still reading skips the probe and gets its whole answer; a client that has gone resets the
// connection, and the request is cancelled as for any socket error, however silent the upstream
// is meanwhile. An answer written after the end of input, with no further request held, is the
// connection's last.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    explicit ClientConnection(boost::asio::ip::tcp::socket s);
    // On the strand, before serving: no delay for small writes, reads that never block.
    void setUpSocket();

    boost::asio::ip::tcp::socket socket;
    ReadBuffer buffer;      // empty until a byte is there to read
    std::size_t begin = 0;  // unparsed bytes are buffer[begin, end)
    std::size_t end = 0;
    bool watching = false;  // a handler or stream body is running: watch for the client leaving
    bool clientLeft = false;
    AnswerProgress answerProgress;  // the writing of the current answer, for the probe

    // Where the connection is in its current request, for the choice of a connection to close at
    // the cap (see ConnectionAdmission): one waiting for a request costs nothing to close, one
    // still receiving its head or its body can be asked to retry, one whose request is being
    // answered is left alone.
    enum class Stage : int { idle, head, body, answering };
    std::atomic<Stage> stage{Stage::idle};
    // Steady-clock ticks: since when idle, or when the last byte of the request arrived.
    std::atomic<std::int64_t> stageSince{0};
    // The progress of the request being received: when it began (a connection's first request
    // at its accept, so the wait for its first byte counts; a later one at its first byte) and
    // how many of its bytes have arrived.
    std::atomic<std::int64_t> requestBegan{0};
    std::atomic<std::uint64_t> requestBytes{0};
    // When the connection was accepted, and whether a byte has come from it since.
    std::int64_t acceptedAt = 0;
    std::atomic<bool> heardFrom{false};
    std::atomic<bool> closing{false};  // chosen to be closed at the cap
    void enterStage(Stage s);
    // A request begins with `bytesHeld` of it already read: the stage is its head.
    void beginRequest(std::size_t bytesHeld);
    // How many times any connection has gone back to idle from another stage: the choice of a
    // connection to close knows by it whether an idle one may have appeared since it last looked.
    static std::uint64_t idleEntries() { return s_idleEntries.load(); }

    // Why reading was cut from outside the coroutine (awaitInput then returns false).
    enum class Cut { none, deadline, tooSlow, evicted };
    Cut cut = Cut::none;

    // Starts a time limit on the request being read, unless one (or the body's pace) runs
    // already; at its end the read in flight stops with `cut` = deadline.
    void startDeadline(std::chrono::milliseconds timeout);
    // Holds the body being read to `rule`, unless a limit runs already: the read in flight stops
    // with `cut` = tooSlow when a window ends with too few bytes, or deadline past the bound.
    void startBodyPace(const BodyPace::Rule& rule);
    void stopDeadline();

    // The end of input has been read: no request can follow those already held.
    bool inputEnded() const { return m_inputEnded; }

    // Waits until a read has completed; true when there are unparsed bytes. False when the client
    // closed, the read failed, reading was cut (also by a cut that came after the read had
    // completed) or the coroutine was cancelled; the caller then ends the connection.
    boost::asio::awaitable<bool> awaitInput();

    // Gives the read buffer back when it holds nothing unparsed and no read is in flight.
    void releaseBufferIfDrained();

    // Keeps one read in flight while `watching` (see above). Call when the handler starts.
    void startWatching();

    // Called by the coroutine itself before it returns: no cancellation is emitted after this,
    // whatever completes later.
    void endServing() { m_serving = false; }

    bool handling = false;         // a handler runs or its answer is being written
    bool answerStarted = false;    // ... and the writing of its answer has begun
    HTTPVersion answerVersion{};   // the version the answer is written in
    bool headRequest = false;      // ... for a HEAD request (no body)
    bool expectsContinue = false;  // ... that carried "Expect: 100-continue" (it may get the probe)
    bool streaming = false;        // a stream answer is being written
    bool streamChunked = false;    // ... with chunked framing
    bool stopping = false;         // the server is stopping: no further request is read
    bool streamStopped = false;    // the stream was ended by the stop: its closing frames are due
    bool stopAnswerDue = false;    // the handler was ended by the stop before it answered: 503 due

    // The server's stop, on the strand: an idle connection closes at once; a running handler gets
    // `grace` to answer (past it, it is ended and the request answered 503); a stream is ended
    // with its closing frames.
    void beginStop(std::chrono::milliseconds grace);

    // Ends the stream routine (and its upstream transfer), or the handler that has not answered;
    // the socket stays open for the closing frames or the 503, for at most a second.
    void stopStream();
    void stopHandler();

    void endStop() { m_graceTimer.cancel(); }

    // Cancels whatever the connection awaits (a read, the handler, a write) and closes the socket.
    void stopOnStrand();

    // On the strand, for a connection chosen to make room at the cap: one still idle closes at
    // once (answered 503 instead when its next request is already in the socket); one still
    // receiving a request is cut (its coroutine answers 503 and closes); one that has moved on to
    // another stage by now is left alone and may be chosen again.
    void evict(Stage chosenIn);

    boost::asio::cancellation_slot cancellationSlot() { return m_cancel.slot(); }

private:
    static inline std::atomic<std::uint64_t> s_idleEntries{0};
    void startRead();
    void readNow();
    void onRead(const boost::system::error_code& ec, std::size_t n);
    void cutReading(Cut why);
    void checkPaceAt(BodyPace::Clock::time_point when);
    void cancelForTheLastWords();
    void watchForAReset();
    void probe();
    void onSocketEvent(const boost::system::error_code& ec);
    bool socketFailed();
    void leftWhileWatched();

    boost::asio::steady_timer m_wake;           // woken when a read completes
    boost::asio::cancellation_signal m_cancel;  // bound to the coroutine; emitted only while serving
    bool m_serving = true;
    boost::asio::steady_timer m_deadline;  // the time limit on the head, or the body's pace checks
    bool m_deadlineRunning = false;
    bool m_pacing = false;  // ... the body's pace
    BodyPace m_pace;
    bool m_firstRequest = true;              // no request has begun on this connection yet
    boost::asio::steady_timer m_graceTimer;  // the stop's grace period, then the time for closing frames
    bool m_reading = false;                  // a read (or the wait for the first byte) is in flight
    bool m_inputEnded = false;               // the client closed its side, or reading failed
    bool m_watchingForReset = false;         // a wait for a socket error is in flight
};

}  // namespace velmo::gateway
