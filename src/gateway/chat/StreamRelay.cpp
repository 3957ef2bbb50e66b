#include "gateway/chat/StreamRelay.h"

#include "core/UsageMeter.h"
#include "core/json/Json.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/AttemptTarget.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/RequestAccounting.h"
#include "providers/http/SSEWriter.h"
#include "providers/openai/OpenAIError.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <boost/system/system_error.hpp>

#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using providers::ProviderError;
using providers::RouteResult;
using providers::SSEEvent;
using providers::SSEWriter;

namespace {

// Lowers the open-stream count when the routine ends, whichever way it ends.
class OpenStreamGuard {
public:
    explicit OpenStreamGuard(std::shared_ptr<core::UsageMeter> meter) : m_meter(std::move(meter)) {
        if (m_meter) m_meter->streamBegan();
    }
    ~OpenStreamGuard() {
        if (m_meter) m_meter->streamEnded();
    }
    OpenStreamGuard(const OpenStreamGuard&) = delete;
    OpenStreamGuard& operator=(const OpenStreamGuard&) = delete;

private:
    std::shared_ptr<core::UsageMeter> m_meter;
};

// Frames are gathered while the upstream has more events ready and written together; past this
// many pending bytes they are written anyway, so a fast upstream cannot grow the buffer unbounded.
constexpr std::size_t kFlushAtBytes = 64 * 1024;

}  // namespace

std::string StreamRelay::errorFrame(const ProviderError::Wire& wire) {
    const providers::OpenAIError error{{wire.message, wire.type, std::nullopt, wire.code}};
    return json::writeOr(error.toJson(), json::Style::compactEscapedSlash, "");
}

// Pulls the rest of the upstream events in order. Frames the relay gathered are written before it
// waits for the upstream, so a client sees every frame as soon as the upstream goes quiet.
class StreamRelay::EventSource {
public:
    EventSource(std::unique_ptr<providers::SSEStream> stream, SSEWriter& writer)
        : m_stream(std::move(stream)), m_writer(writer) {}

    // The next event; nothing at the end of the stream; the stream's error once it failed.
    asio::awaitable<Result<std::optional<SSEEvent>, ProviderError>> next() {
        if (!m_stream) co_return std::optional<SSEEvent>{};
        if (m_writer.pendingBytes() >= kFlushAtBytes || !m_stream->ready()) co_await m_writer.flush();
        co_return co_await m_stream->next();
    }

    // Lets go of the stream once its answer is whole (SSEStream::release: the rest of its body is
    // read and dropped, briefly, so that its connection can be reused); next() then gives the end.
    void release(const asio::any_io_executor& executor) {
        providers::SSEStream::release(std::move(m_stream), executor);
    }

private:
    std::unique_ptr<providers::SSEStream> m_stream;
    SSEWriter& m_writer;
};

StreamRelay::StreamRelay(std::shared_ptr<const ChatContext> context, const AttemptTarget& target,
                         std::unique_ptr<providers::SSEStream> events, StreamTranslation translation,
                         StreamTranslation::Frames heldFrames, std::chrono::steady_clock::time_point started,
                         double ttfb)
    : m_context(std::move(context)),
      m_resolution(target.resolution),
      m_localKey(target.localKey),
      m_events(std::move(events)),
      m_translation(std::move(translation)),
      m_heldFrames(std::move(heldFrames)),
      m_started(started),
      m_ttfb(ttfb),
      m_requestPreview(target.requestPreview) {}

StreamRelay::~StreamRelay() = default;

asio::awaitable<void> StreamRelay::relayOwning(std::shared_ptr<StreamRelay> relay, SSEWriter& writer) {
    co_await relay->run(writer);
}

RouteResult StreamRelay::answer(std::shared_ptr<const ChatContext> context, const AttemptTarget& target,
                                std::unique_ptr<providers::SSEStream> events, StreamTranslation translation,
                                StreamTranslation::Frames heldFrames,
                                std::chrono::steady_clock::time_point started, double ttfb) {
    auto relay = std::make_shared<StreamRelay>(std::move(context), target, std::move(events),
                                               std::move(translation), std::move(heldFrames), started, ttfb);
    return RouteResult::stream(providers::HTTPStatus{}, {}, [relay = std::move(relay)](SSEWriter& writer) {
        return relayOwning(relay, writer);
    });
}

asio::awaitable<std::optional<ProviderError>> StreamRelay::relay(EventSource& source, SSEWriter& writer) {
    for (const std::string& frame : m_heldFrames) writer.sendBuffered(frame);
    StreamTranslation::Frames().swap(m_heldFrames);
    StreamTranslation::Frames frames;
    for (;;) {
        auto next = co_await source.next();
        if (!next) co_return next.error();
        if (!next.value()) break;
        frames.clear();
        // The upstream's own error ends the answer here: what it sends after it is not read.
        auto upstreamError = m_translation.consume(*next.value(), frames);
        for (const std::string& frame : frames) writer.sendBuffered(frame);
        if (upstreamError) co_return upstreamError;
        // The answer's own end: the upstream's connection, whether it is then closed, reset or
        // held open, has nothing more for it.
        if (m_translation.ended()) {
            const asio::any_io_executor executor = co_await asio::this_coro::executor;
            source.release(executor);
            break;
        }
    }
    frames.clear();
    auto failure = m_translation.finish(frames);
    for (const std::string& frame : frames) writer.sendBuffered(frame);
    co_return failure;
}

asio::awaitable<void> StreamRelay::run(SSEWriter& writer) {
    // The stream lives in this frame from here on: when the routine ends, or fails because the
    // client went away, the upstream transfer is removed at once.
    EventSource source(std::move(m_events), writer);
    OpenStreamGuard openStream(m_context->accounting.usageMeter());

    const std::optional<ProviderError> failure = co_await relay(source, writer);

    const RequestAccounting::Attempt attempt{m_resolution, m_localKey, m_started, true, m_requestPreview};
    if (!failure) {
        if (auto thinking = m_translation.toolLoopThinking())
            m_context->rememberThinking(std::move(*thinking));
        co_await writer.writeRaw(kDoneFrame);  // with the frames still pending, in one write
        auto& usage = m_translation.usage();
        bj::value recorded = usage ? bj::value(std::move(*usage)) : bj::value(bj::object{});
        m_context->accounting.recordSuccess(
            attempt, &recorded, core::RequestLogBody::plain(std::move(m_translation.outputText())), m_ttfb);
        co_return;
    }

    // The stream was cancelled because the client or the server went away: nothing more is sent
    // and nothing is recorded, as for any other write that can no longer reach the client.
    if (wasCancelled(co_await asio::this_coro::cancellation_state))
        throw boost::system::system_error(asio::error::operation_aborted);

    // The frames relayed before the failure go out first; a client that is gone by now ends the
    // routine here, unrecorded, as a failed write of any earlier frame would have.
    co_await writer.flush();
    const auto wire = failure->openAIWire();
    m_context->accounting.recordFailure(attempt, *failure);
    // Both writes are best effort: the failure is recorded already, and a client that cannot take
    // them has gone, so nobody is left to tell.
    try {
        co_await writer.send(errorFrame(wire));
    } catch (...) {
        // Ignored: the closing frame is still tried, and fails the same way if the client is gone.
    }
    try {
        co_await writer.writeRaw(kDoneFrame);
    } catch (...) {
        // Ignored: nothing is left to send, and the routine ends normally either way.
    }
}

}  // namespace velmo::gateway
