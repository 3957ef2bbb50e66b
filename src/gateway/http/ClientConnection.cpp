#include "gateway/http/ClientConnection.h"

#include "gateway/Cancellation.h"
#include "gateway/http/CannedAnswers.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <string_view>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

namespace velmo::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadBufferSize = 32 * 1024;
// After the stop frames (or the stop's 503) are due, how long a client may take to read them
// before the close.
constexpr auto kStopFramesTime = std::chrono::seconds(1);

// The probes written at the end of input inside an event stream (see ClientConnection): comment
// lines, which every reader of the stream skips. Before an answer the probe is the interim
// "100 Continue".
constexpr std::string_view kCommentProbe = ":\n\n";
constexpr std::string_view kChunkedCommentProbe = "3\r\n:\n\n\r\n";

std::int64_t nowTicks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

ClientConnection::ClientConnection(tcp::socket s, std::shared_ptr<std::atomic<std::uint64_t>> idleEntries)
    : m_socket(std::move(s)),
      m_idleEntries(std::move(idleEntries)),
      m_wake(m_socket.get_executor()),
      m_deadline(m_socket.get_executor()),
      m_graceTimer(m_socket.get_executor()) {
    m_standing.acceptedAt = nowTicks();
    m_standing.stageSince = m_standing.acceptedAt;  // idle since its accept
}

void ClientConnection::setUpSocket() {
    error_code ignored;
    m_socket.set_option(tcp::no_delay(true), ignored);
    // Reads after the wait for the first byte take what is there and never block (asynchronous
    // operations are not affected by this mode).
    m_socket.non_blocking(true, ignored);
}

void ClientConnection::enterStage(Stage s) {
    // Only this strand writes the stage. Still idle is idle since the same moment.
    const Stage was = m_standing.stage;
    if (was == Stage::idle && s == Stage::idle) return;
    m_standing.stageSince = nowTicks();
    m_standing.stage = s;
    // Counted after the stage is set: whoever reads the new count also sees the idle stage.
    if (s == Stage::idle) ++*m_idleEntries;
}

void ClientConnection::beginRequest(std::size_t bytesHeld) {
    const std::int64_t now = nowTicks();
    m_standing.requestBegan.store(m_firstRequest ? m_standing.acceptedAt : now, std::memory_order_relaxed);
    m_standing.requestBytes.store(bytesHeld, std::memory_order_relaxed);
    m_firstRequest = false;
    m_standing.stageSince = now;
    m_standing.stage = Stage::head;
}

void ClientConnection::startDeadline(std::chrono::milliseconds timeout) {
    if (m_deadlineRunning) return;
    m_deadlineRunning = true;
    m_deadline.expires_after(timeout);
    m_deadline.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec || !self->m_deadlineRunning) return;
        self->cutReading(Cut::deadline);
    });
}

void ClientConnection::startBodyPace(const BodyPace::Rule& rule) {
    if (m_deadlineRunning) return;
    m_deadlineRunning = true;
    m_pacing = true;
    m_pace.start(BodyPace::Clock::now(), rule);
    checkPaceAt(m_pace.nextCheck());
}

void ClientConnection::checkPaceAt(BodyPace::Clock::time_point when) {
    m_deadline.expires_at(when);
    m_deadline.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec || !self->m_deadlineRunning || !self->m_pacing) return;
        switch (self->m_pace.check(BodyPace::Clock::now())) {
            case BodyPace::Verdict::keepWaiting:
                return self->checkPaceAt(self->m_pace.nextCheck());
            case BodyPace::Verdict::tooSlow:
                return self->cutReading(Cut::tooSlow);
            case BodyPace::Verdict::tooLong:
                return self->cutReading(Cut::deadline);
        }
    });
}

void ClientConnection::stopDeadline() {
    if (!m_deadlineRunning) return;
    m_deadlineRunning = false;
    m_pacing = false;
    m_deadline.cancel();
}

void ClientConnection::cutReading(Cut why) {
    if (m_cut == Cut::none) m_cut = why;
    error_code ignored;
    m_socket.cancel(ignored);
}

asio::awaitable<bool> ClientConnection::awaitInput() {
    if (!m_reading && !m_inputEnded && m_cut == Cut::none) startRead();
    while (m_reading) {
        m_wake.expires_at(asio::steady_timer::time_point::max());
        // Named operands and results: the g++ 12 co_await rule (providers/transport/EventLoop.h).
        auto wait = m_wake.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(wait);
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (wasCancelled(state)) co_return false;
    }
    // A cut that came when its cancel had nothing left to stop (the read had already completed)
    // holds all the same.
    const bool gotInput = m_begin != m_end && m_cut == Cut::none;
    co_return gotInput;
}

void ClientConnection::releaseBufferIfDrained() {
    if (m_reading || m_begin != m_end || m_buffer.empty()) return;
    m_buffer.release();
    m_begin = m_end = 0;
}

void ClientConnection::discardInput() {
    if (m_reading) return;
    m_buffer.release();
    m_begin = m_end = 0;
}

void ClientConnection::beginHandling(HTTPVersion version, bool isHead, bool expectsContinue) {
    enterStage(Stage::answering);
    m_phase = AnswerPhase::handling;
    m_answerVersion = version;
    m_headRequest = isHead;
    m_expectsContinue = expectsContinue;
    m_answerProgress = {};
    startWatching();
}

void ClientConnection::beginWriting(bool isStream, bool chunked) {
    m_phase = isStream ? AnswerPhase::streaming : AnswerPhase::writing;
    m_streamChunked = chunked;
}

void ClientConnection::answerDone() {
    m_phase = AnswerPhase::none;
    if (m_stop == Stop::framesDue)
        m_stop = Stop::requested;  // the routine ended on its own: its answer is whole
}

ClientConnection::LastWords ClientConnection::takeLastWords() {
    m_phase = AnswerPhase::none;
    switch (m_stop) {
        case Stop::framesDue:
            return LastWords::closingFrames;
        case Stop::answerDue:
            return LastWords::shuttingDown;
        default:
            return LastWords::none;
    }
}

void ClientConnection::startWatching() {
    if (!m_reading && !m_inputEnded) startRead();
}

void ClientConnection::beginStop(std::chrono::milliseconds grace) {
    if (!m_serving || m_stop != Stop::none) return;
    m_stop = Stop::requested;
    if (m_phase == AnswerPhase::streaming) return stopStream();
    if (m_phase == AnswerPhase::none) return stopOnStrand();
    m_graceTimer.expires_after(grace);
    m_graceTimer.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec) return;
        if (self->m_phase == AnswerPhase::streaming) return self->stopStream();
        if (self->m_phase != AnswerPhase::writing) return self->stopHandler();
        self->stopOnStrand();
    });
}

void ClientConnection::stopStream() {
    if (!m_serving) return;
    m_stop = Stop::framesDue;
    cancelForTheLastWords();
}

void ClientConnection::stopHandler() {
    if (!m_serving) return;
    m_stop = Stop::answerDue;
    cancelForTheLastWords();
}

// Ends the running work; the socket stays open for what the stop still writes (the closing
// frames or the 503), for at most kStopFramesTime.
void ClientConnection::cancelForTheLastWords() {
    m_cancel.emit(asio::cancellation_type::terminal);
    m_graceTimer.expires_after(kStopFramesTime);
    m_graceTimer.async_wait([self = shared_from_this()](const error_code& ec) {
        if (!ec) self->stopOnStrand();
    });
}

void ClientConnection::stopOnStrand() {
    if (!m_serving) return;
    m_cancel.emit(asio::cancellation_type::terminal);
    error_code ec;
    m_socket.shutdown(tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
}

void ClientConnection::evict(Stage chosenIn) {
    if (m_standing.stage != chosenIn) {
        m_standing.closing = false;  // it moved on meanwhile: it may be chosen again later
        return;
    }
    error_code ec;
    // An idle connection whose next request is already in the socket is answered 503 like one
    // still receiving, instead of being closed under the request (the client would see a reset).
    if (chosenIn == Stage::idle && (m_socket.available(ec) == 0 || ec)) return stopOnStrand();
    cutReading(Cut::evicted);
}

void ClientConnection::startRead() {
    if (m_buffer.empty()) {
        // Nothing is held: wait for the first byte before taking a buffer for it.
        m_reading = true;
        m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (ec) return self->onRead(ec, 0);
            self->m_buffer.take(kReadBufferSize);
            self->readNow();
        });
        return;
    }
    // No read is in flight here, so the unparsed bytes may move to the front.
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size()) return;  // full of pipelined bytes: wait until they are parsed
    m_reading = true;
    m_socket.async_read_some(
        asio::buffer(m_buffer.data() + m_end, m_buffer.size() - m_end),
        [self = shared_from_this()](const error_code& ec, std::size_t n) { self->onRead(ec, n); });
}

// After the wait for the first byte: reads what is there without blocking.
void ClientConnection::readNow() {
    error_code ec;
    const std::size_t n =
        m_socket.read_some(asio::buffer(m_buffer.data() + m_end, m_buffer.size() - m_end), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        // Woken without data after all: read as usual, the buffer already taken.
        m_socket.async_read_some(
            asio::buffer(m_buffer.data() + m_end, m_buffer.size() - m_end),
            [self = shared_from_this()](const error_code& rec, std::size_t rn) { self->onRead(rec, rn); });
        return;
    }
    onRead(ec, n);
}

void ClientConnection::onRead(const error_code& ec, std::size_t n) {
    m_reading = false;
    if (!ec) {
        m_end += n;
        m_buffer.filledTo(m_end);
        if (!m_standing.heardFrom.load(std::memory_order_relaxed)) m_standing.heardFrom = true;
        if (m_pacing) m_pace.received(n);
        // Progress at once: until its coroutine resumes, a connection idle or stalled a while ago
        // must not look so to the choice of a connection to close at the cap.
        const Stage now = m_standing.stage.load(std::memory_order_relaxed);
        if (now == Stage::idle) {
            beginRequest(n);
        } else if (now != Stage::answering) {
            m_standing.requestBytes.fetch_add(n, std::memory_order_relaxed);
            m_standing.stageSince = nowTicks();
        }
    } else {
        m_inputEnded = true;
    }
    if (m_serving && watching()) {
        if (!ec) {
            startRead();
        } else if (ec == asio::error::eof) {
            // A half-close or a hang-up: only a reset tells them apart (see the class comment).
            watchForAReset();
            if (m_begin == m_end) probe();
        } else if (ec != asio::error::operation_aborted) {
            leftWhileWatched();
        }
    }
    m_wake.cancel();
}

void ClientConnection::watchForAReset() {
    if (m_watchingForReset) return;
    m_watchingForReset = true;
    m_socket.async_wait(tcp::socket::wait_error,
                        [self = shared_from_this()](const error_code& ec) { self->onSocketEvent(ec); });
    // The socket is watched edge-triggered: an error that came before the wait was armed would
    // never wake it.
    if (socketFailed()) leftWhileWatched();
}

bool ClientConnection::socketFailed() {
    pollfd state{m_socket.native_handle(), 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0;
}

void ClientConnection::leftWhileWatched() {
    if (!watching() || m_clientLeft) return;  // a whole answer is being written: its own write fails
    m_clientLeft = true;
    m_cancel.emit(asio::cancellation_type::terminal);
}

void ClientConnection::onSocketEvent(const error_code& ec) {
    m_watchingForReset = false;
    if (ec == asio::error::operation_aborted || !m_serving || !m_socket.is_open()) return;
    if (!socketFailed()) return watchForAReset();  // urgent data, not an error: keep watching
    leftWhileWatched();
}

// Writes the probe when nothing of the answer is on its way to the client. With the send queue
// empty the kernel takes the few bytes whole or not at all, so a probe never splits the framing.
void ClientConnection::probe() {
    if (m_answerProgress.writing) return;
    int queued = 0;
    if (::ioctl(m_socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued > 0) return;
    std::string_view bytes;
    if (!m_answerProgress.begun) {
        // Only a client that asked for an interim answer is sure to take one for what it is.
        if (!m_expectsContinue) return;
        bytes = CannedAnswers::kContinue;
    } else if (m_phase == AnswerPhase::streaming) {
        bytes = m_streamChunked ? kChunkedCommentProbe : kCommentProbe;
    } else {
        return;  // a whole answer is being written: its own write shows whether the client is there
    }
    error_code ignored;
    m_socket.send(asio::buffer(bytes), 0, ignored);
}

}  // namespace velmo::gateway
