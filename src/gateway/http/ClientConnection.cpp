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

ClientConnection::ClientConnection(tcp::socket s)
    : socket(std::move(s)),
      m_wake(socket.get_executor()),
      m_deadline(socket.get_executor()),
      m_graceTimer(socket.get_executor()) {
    acceptedAt = nowTicks();
    stageSince = acceptedAt;  // idle since its accept
}

void ClientConnection::setUpSocket() {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Reads after the wait for the first byte take what is there and never block (asynchronous
    // operations are not affected by this mode).
    socket.non_blocking(true, ignored);
}

void ClientConnection::enterStage(Stage s) {
    // Only this strand writes the stage. Still idle is idle since the same moment.
    const Stage was = stage;
    if (was == Stage::idle && s == Stage::idle) return;
    stageSince = nowTicks();
    stage = s;
    // Counted after the stage is set: whoever reads the new count also sees the idle stage.
    if (s == Stage::idle) ++s_idleEntries;
}

void ClientConnection::beginRequest(std::size_t bytesHeld) {
    const std::int64_t now = nowTicks();
    requestBegan.store(m_firstRequest ? acceptedAt : now, std::memory_order_relaxed);
    requestBytes.store(bytesHeld, std::memory_order_relaxed);
    m_firstRequest = false;
    stageSince = now;
    stage = Stage::head;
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
    if (cut == Cut::none) cut = why;
    error_code ignored;
    socket.cancel(ignored);
}

asio::awaitable<bool> ClientConnection::awaitInput() {
    if (!m_reading && !m_inputEnded && cut == Cut::none) startRead();
    while (m_reading) {
        m_wake.expires_at(asio::steady_timer::time_point::max());
        // Named operands and results: g++ 12 miscompiles this wait written as one expression.
        auto wait = m_wake.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(wait);
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (wasCancelled(state)) co_return false;
    }
    // A cut that came when its cancel had nothing left to stop (the read had already completed)
    // holds all the same.
    const bool gotInput = begin != end && cut == Cut::none;
    co_return gotInput;
}

void ClientConnection::releaseBufferIfDrained() {
    if (m_reading || begin != end || buffer.empty()) return;
    buffer.release();
    begin = end = 0;
}

void ClientConnection::startWatching() {
    watching = true;
    if (!m_reading && !m_inputEnded) startRead();
}

void ClientConnection::beginStop(std::chrono::milliseconds grace) {
    if (!m_serving || stopping) return;
    stopping = true;
    if (streaming) return stopStream();
    if (!handling) return stopOnStrand();
    m_graceTimer.expires_after(grace);
    m_graceTimer.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec) return;
        if (self->streaming) return self->stopStream();
        if (!self->answerStarted) return self->stopHandler();
        self->stopOnStrand();
    });
}

void ClientConnection::stopStream() {
    if (!m_serving) return;
    streamStopped = true;
    cancelForTheLastWords();
}

void ClientConnection::stopHandler() {
    if (!m_serving) return;
    stopAnswerDue = true;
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
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

void ClientConnection::evict(Stage chosenIn) {
    if (stage != chosenIn) {
        closing = false;  // it moved on meanwhile: it may be chosen again later
        return;
    }
    error_code ec;
    // An idle connection whose next request is already in the socket is answered 503 like one
    // still receiving, instead of being closed under the request (the client would see a reset).
    if (chosenIn == Stage::idle && (socket.available(ec) == 0 || ec)) return stopOnStrand();
    cutReading(Cut::evicted);
}

void ClientConnection::startRead() {
    if (buffer.empty()) {
        // Nothing is held: wait for the first byte before taking a buffer for it.
        m_reading = true;
        socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (ec) return self->onRead(ec, 0);
            self->buffer.take(kReadBufferSize);
            self->readNow();
        });
        return;
    }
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

// After the wait for the first byte: reads what is there without blocking.
void ClientConnection::readNow() {
    error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer.data() + end, buffer.size() - end), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        // Woken without data after all: read as usual, the buffer already taken.
        socket.async_read_some(
            asio::buffer(buffer.data() + end, buffer.size() - end),
            [self = shared_from_this()](const error_code& rec, std::size_t rn) { self->onRead(rec, rn); });
        return;
    }
    onRead(ec, n);
}

void ClientConnection::onRead(const error_code& ec, std::size_t n) {
    m_reading = false;
    if (!ec) {
        end += n;
        if (!heardFrom.load(std::memory_order_relaxed)) heardFrom = true;
        if (m_pacing) m_pace.received(n);
        // Progress at once: until its coroutine resumes, a connection idle or stalled a while ago
        // must not look so to the choice of a connection to close at the cap.
        const Stage now = stage.load(std::memory_order_relaxed);
        if (now == Stage::idle) {
            beginRequest(n);
        } else if (now != Stage::answering) {
            requestBytes.fetch_add(n, std::memory_order_relaxed);
            stageSince = nowTicks();
        }
    } else {
        m_inputEnded = true;
    }
    if (m_serving && watching) {
        if (!ec) {
            startRead();
        } else if (ec == asio::error::eof) {
            // A half-close or a hang-up: only a reset tells them apart (see the class comment).
            watchForAReset();
            if (begin == end) probe();
        } else if (ec != asio::error::operation_aborted) {
            leftWhileWatched();
        }
    }
    m_wake.cancel();
}

void ClientConnection::watchForAReset() {
    if (m_watchingForReset) return;
    m_watchingForReset = true;
    socket.async_wait(tcp::socket::wait_error,
                      [self = shared_from_this()](const error_code& ec) { self->onSocketEvent(ec); });
    // The socket is watched edge-triggered: an error that came before the wait was armed would
    // never wake it.
    if (socketFailed()) leftWhileWatched();
}

bool ClientConnection::socketFailed() {
    pollfd state{socket.native_handle(), 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0;
}

void ClientConnection::leftWhileWatched() {
    if (!watching || clientLeft) return;  // a whole answer is being written: its own write fails
    clientLeft = true;
    m_cancel.emit(asio::cancellation_type::terminal);
}

void ClientConnection::onSocketEvent(const error_code& ec) {
    m_watchingForReset = false;
    if (ec == asio::error::operation_aborted || !m_serving || !socket.is_open()) return;
    if (!socketFailed()) return watchForAReset();  // urgent data, not an error: keep watching
    leftWhileWatched();
}

// Writes the probe when nothing of the answer is on its way to the client. With the send queue
// empty the kernel takes the few bytes whole or not at all, so a probe never splits the framing.
void ClientConnection::probe() {
    if (answerProgress.writing) return;
    int queued = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued > 0) return;
    std::string_view bytes;
    if (!answerProgress.begun) {
        // Only a client that asked for an interim answer is sure to take one for what it is.
        if (!expectsContinue) return;
        bytes = CannedAnswers::kContinue;
    } else if (streaming) {
        bytes = streamChunked ? kChunkedCommentProbe : kCommentProbe;
    } else {
        return;  // a whole answer is being written: its own write shows whether the client is there
    }
    error_code ignored;
    socket.send(asio::buffer(bytes), 0, ignored);
}

}  // namespace velmo::gateway
