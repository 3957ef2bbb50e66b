#pragma once

#include "gateway/http/BodyPace.h"
#include "gateway/http/HTTPVersion.h"
#include "gateway/http/ResponseWriter.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velmo::gateway {

// A connection's read buffer, taken uninitialised: every byte is written by a read before it is
// parsed, so taking one costs no zero-fill, and a page that no read has reached costs no memory.
class ReadBuffer {
public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    void take(std::size_t size) {
        m_bytes = std::make_unique_for_overwrite<char[]>(size);
        m_size = size;
        m_reach = 0;
    }
    void release() {
        m_bytes.reset();
        m_size = 0;
        m_reach = 0;
    }
    // Reads have written the buffer up to `end`.
    void filledTo(std::size_t end) { m_reach = std::max(m_reach, end); }
    // The memory the buffer holds: the pages reads have reached since it was taken.
    std::size_t touched() const { return (m_reach + kPage - 1) / kPage * kPage; }

private:
    static constexpr std::size_t kPage = 4096;

    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_reach = 0;
};

// One accepted client connection. Everything in it is touched only on the connection's strand
// (the socket's executor), which is also where its coroutine and every completion below run; its
// `Standing` is also read by the server's strand to pick a connection to close at the cap.
//
// Reads: the coroutine asks for input with `awaitInput`; the bytes are then `unparsed()`.
// The buffer is taken when the first byte is there to read and given back whenever everything in
// it has been parsed and no read is in flight, so a connection that sends nothing holds none.
// While a handler or a stream body runs (its answer phase), a read stays in flight so that a client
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
    // Where the connection is in its current request, for the choice of a connection to close at
    // the cap (see ConnectionAdmission): one waiting for a request costs nothing to close, one
    // still receiving its head or its body can be asked to retry, one whose request is being
    // answered is left alone.
    enum class Stage : int { idle, head, body, answering };

    // What the choice of a connection to close at the cap reads of the connection, on the
    // server's strand while the connection's strand writes it.
    struct Standing {
        std::atomic<Stage> stage{Stage::idle};
        // Steady-clock ticks: since when idle, or when the last byte of the request arrived.
        std::atomic<std::int64_t> stageSince{0};
        // The progress of the request being received: when it began (a connection's first
        // request at its accept, so the wait for its first byte counts; a later one at its first
        // byte) and how many of its bytes have arrived.
        std::atomic<std::int64_t> requestBegan{0};
        std::atomic<std::uint64_t> requestBytes{0};
        // When the connection was accepted, and whether a byte has come from it since.
        std::int64_t acceptedAt = 0;
        std::atomic<bool> heardFrom{false};
        std::atomic<bool> closing{false};  // chosen to be closed at the cap
    };

    // Where the answer to the current request is.
    enum class AnswerPhase {
        none,       // no request is being answered
        handling,   // the handler runs; the client is watched for leaving
        writing,    // a whole answer is being written (its own write shows whether the client is there)
        streaming,  // a stream answer is being written; the client is watched for leaving
    };

    // What a stop still owes the client when the connection ends.
    enum class LastWords {
        none,
        closingFrames,  // the stream the stop ended: its error frame and [DONE]
        shuttingDown,   // the handler the stop ended before it answered: 503
    };

    // Why reading was cut from outside the coroutine (awaitInput then returns false).
    enum class Cut { none, deadline, tooSlow, evicted };

    // `idleEntries` counts, for the admission that holds the connection, how many times one of its
    // connections has gone back to idle from another stage.
    ClientConnection(boost::asio::ip::tcp::socket s, std::shared_ptr<std::atomic<std::uint64_t>> idleEntries);
    // On the strand, before serving: no delay for small writes, reads that never block.
    void setUpSocket();

    boost::asio::ip::tcp::socket& socket() { return m_socket; }

    const Standing& standing() const { return m_standing; }
    Standing& standingForTesting() { return m_standing; }
    // Chosen to be closed at the cap (see `evict`).
    void markClosing() { m_standing.closing = true; }
    void enterStage(Stage s);
    // A request begins with `bytesHeld` of it already read: the stage is its head.
    void beginRequest(std::size_t bytesHeld);

    // The bytes read and not parsed yet; `consume` takes the first `n` of them.
    std::string_view unparsed() const { return {m_buffer.data() + m_begin, m_end - m_begin}; }
    bool holdsUnparsed() const { return m_begin != m_end; }
    void consume(std::size_t n) { m_begin += n; }
    // Whether a read buffer is held (see above: none while nothing is there to read).
    bool holdsBuffer() const { return !m_buffer.empty(); }

    // Waits until a read has completed; true when there are unparsed bytes. False when the client
    // closed, the read failed, reading was cut (also by a cut that came after the read had
    // completed) or the coroutine was cancelled; the caller then ends the connection.
    boost::asio::awaitable<bool> awaitInput();
    Cut cut() const { return m_cut; }
    // The end of input has been read: no request can follow those already held.
    bool inputEnded() const { return m_inputEnded; }
    // Gives the read buffer back when it holds nothing unparsed and no read is in flight.
    void releaseBufferIfDrained();
    // Gives the read buffer back with whatever it holds, unless a read is in flight: the request
    // being read is refused and nothing more of the connection is parsed.
    void discardInput();
    // The memory the read buffer holds now (see ReadBuffer::touched); a body being received is
    // charged for it.
    std::size_t readBufferHeld() const { return m_buffer.touched(); }

    // Starts a time limit on the request being read, unless one (or the body's pace) runs
    // already; at its end the read in flight stops with `cut` = deadline.
    void startDeadline(std::chrono::milliseconds timeout);
    // Holds the body being read to `rule`, unless a limit runs already: the read in flight stops
    // with `cut` = tooSlow when a window ends with too few bytes, or deadline past the bound.
    void startBodyPace(const BodyPace::Rule& rule);
    void stopDeadline();

    // The answer's transitions, on the strand. The handler starts for a request in `version` (a
    // HEAD request when `isHead`; one that carried "Expect: 100-continue" when
    // `expectsContinue`, which may be probed with the interim answer): the connection is
    // answering and keeps a read in flight to notice the client leaving.
    void beginHandling(HTTPVersion version, bool isHead, bool expectsContinue);
    // The handler's answer is being written: a stream (framed in chunks when `chunked`) is still
    // watched, since its routine works on the client's behalf; a whole answer is not.
    void beginWriting(bool isStream, bool chunked);
    // The answer has been written whole (a stream ended by its routine owes no closing frames).
    void answerDone();
    AnswerPhase answerPhase() const { return m_phase; }
    AnswerProgress& answerProgress() { return m_answerProgress; }
    // The handler's answer is not to be written: the client has left, or the stop ended the
    // handler (its 503 is due instead).
    bool answerForfeited() const { return m_clientLeft || m_stop == Stop::answerDue; }
    // The client was seen leaving while watched (see above).
    bool clientLeft() const { return m_clientLeft; }
    // The server is stopping: no further request is read.
    bool stopping() const { return m_stop != Stop::none; }

    // Called by the coroutine itself before it returns: no cancellation is emitted after this,
    // whatever completes later.
    void endServing() { m_serving = false; }

    // The server's stop, on the strand: an idle connection closes at once; a running handler gets
    // `grace` to answer (past it, it is ended and the request answered 503); a stream is ended
    // with its closing frames.
    void beginStop(std::chrono::milliseconds grace);
    // When the coroutine has ended: what the stop still owes the client, to be written in the
    // version and framing of the answer it interrupted. Nothing written from here on is followed
    // by a probe.
    LastWords takeLastWords();
    HTTPVersion answerVersion() const { return m_answerVersion; }
    bool headRequest() const { return m_headRequest; }
    bool streamChunked() const { return m_streamChunked; }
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
    // Where a stop of the server has got to.
    enum class Stop {
        none,
        requested,  // no further request is read
        framesDue,  // ... and the stream was ended: its closing frames are due
        answerDue,  // ... and the handler was ended before it answered: 503 due
    };

    bool watching() const { return m_phase == AnswerPhase::handling || m_phase == AnswerPhase::streaming; }
    void startWatching();
    void stopStream();
    void stopHandler();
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

    boost::asio::ip::tcp::socket m_socket;
    std::shared_ptr<std::atomic<std::uint64_t>> m_idleEntries;
    Standing m_standing;
    ReadBuffer m_buffer;      // empty until a byte is there to read
    std::size_t m_begin = 0;  // unparsed bytes are m_buffer[m_begin, m_end)
    std::size_t m_end = 0;
    Cut m_cut = Cut::none;

    AnswerPhase m_phase = AnswerPhase::none;
    HTTPVersion m_answerVersion{};    // the version the answer is written in
    bool m_headRequest = false;       // ... for a HEAD request (no body)
    bool m_expectsContinue = false;   // ... that carried "Expect: 100-continue"
    bool m_streamChunked = false;     // a stream answer is framed in chunks
    AnswerProgress m_answerProgress;  // the writing of the current answer, for the probe
    bool m_clientLeft = false;
    Stop m_stop = Stop::none;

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
