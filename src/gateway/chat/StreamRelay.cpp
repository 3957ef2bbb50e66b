#include "gateway/chat/StreamRelay.h"

#include "core/ProviderFamily.h"
#include "core/UsageMeter.h"
#include "core/json/Json.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/AttemptTarget.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/EventTally.h"
#include "gateway/chat/RequestAccounting.h"
#include "providers/AnswerShape.h"
#include "providers/TranslationHelpers.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiResponseTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/openai/OpenAIError.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <boost/system/system_error.hpp>

#include <limits>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using providers::ChunkEmitter;
using providers::ProviderError;
using providers::RouteResult;
using providers::SSEEvent;
using providers::SSEWriter;

namespace {

constexpr std::string_view kDoneFrame = "data: [DONE]\n\n";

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

// The in-stream error object: message, type and (when present) code of the error's wire form.
std::string errorFrame(const ProviderError::Wire& wire) {
    const providers::OpenAIError error{{wire.message, wire.type, std::nullopt, wire.code}};
    return json::writeOr(error.toJson(), json::Style::compactEscapedSlash, "");
}

}  // namespace

// Pulls the upstream events in order: the committing event first, then the rest of the stream.
// Frames the relay gathered are written before it waits for the upstream, so a client sees every
// frame as soon as the upstream goes quiet.
class StreamRelay::EventSource {
public:
    EventSource(std::unique_ptr<providers::SSEStream> stream, std::optional<SSEEvent> first,
                SSEWriter& writer)
        : m_stream(std::move(stream)), m_first(std::move(first)), m_writer(writer) {}

    // The next event; nothing at the end of the stream; the stream's error once it failed.
    asio::awaitable<Result<std::optional<SSEEvent>, ProviderError>> next() {
        if (m_first) {
            std::optional<SSEEvent> e = std::move(m_first);
            m_first.reset();
            co_return e;
        }
        if (!m_stream) co_return std::optional<SSEEvent>{};
        if (m_writer.pendingBytes() >= kFlushAtBytes || !m_stream->ready()) co_await m_writer.flush();
        co_return co_await m_stream->next();
    }

private:
    std::unique_ptr<providers::SSEStream> m_stream;
    std::optional<SSEEvent> m_first;
    SSEWriter& m_writer;
};

// What the relay knows when the upstream has ended: the usage to account and the answer text.
struct StreamRelay::RelayEnd {
    std::optional<bj::object> usage;
    std::string outputText;
};

StreamRelay::StreamRelay(std::shared_ptr<const ChatContext> context, const AttemptTarget& target,
                         std::unique_ptr<providers::SSEStream> events, std::optional<SSEEvent> firstEvent,
                         std::chrono::steady_clock::time_point started, double ttfb)
    : m_context(std::move(context)),
      m_chat(target.chat),
      m_resolution(target.resolution),
      m_provider(target.call.model().provider),
      m_localKey(target.localKey),
      m_events(std::move(events)),
      m_firstEvent(std::move(firstEvent)),
      m_started(started),
      m_ttfb(ttfb),
      m_requestPreview(target.requestPreview) {}

StreamRelay::~StreamRelay() = default;

asio::awaitable<void> StreamRelay::relayOwning(std::shared_ptr<StreamRelay> relay, SSEWriter& writer) {
    co_await relay->run(writer);
}

RouteResult StreamRelay::answer(std::shared_ptr<const ChatContext> context, const AttemptTarget& target,
                                std::unique_ptr<providers::SSEStream> events,
                                std::optional<SSEEvent> firstEvent,
                                std::chrono::steady_clock::time_point started, double ttfb) {
    auto relay = std::make_shared<StreamRelay>(std::move(context), target, std::move(events),
                                               std::move(firstEvent), started, ttfb);
    return RouteResult::stream(providers::HTTPStatus{}, {}, [relay = std::move(relay)](SSEWriter& writer) {
        return relayOwning(relay, writer);
    });
}

asio::awaitable<StreamRelay::Failure> StreamRelay::relayAnthropic(EventSource& source, SSEWriter& writer,
                                                                  const ChunkEmitter& emitter,
                                                                  RelayEnd& end) const {
    providers::AnthropicResponseTranslator::StreamMachine machine(emitter, m_chat->includeUsage);
    machine.keepsToolLoopThinking = m_chat->hasTools();
    EventTally tally;
    for (;;) {
        auto next = co_await source.next();
        if (!next) co_return next.error();
        if (!next.value()) break;
        tally.saw(*next.value());
        for (const std::string& payload : machine.consume(*next.value()).payloads)
            writer.sendBuffered(payload);
    }
    if (machine.sawJSONObject) tally.sawObject();
    if (machine.sawAnswerEvent) tally.sawAnswer();
    if (auto failure = tally.failure(m_provider)) co_return failure;
    m_context->rememberThinking(machine.toolLoopThinking());
    bj::object usage;
    usage["prompt_tokens"] = machine.promptTokens;
    usage["completion_tokens"] = machine.completionTokens;
    usage["total_tokens"] =
        providers::translation::saturatingSum(machine.promptTokens, machine.completionTokens);
    if (machine.cachedTokens >= 1)
        usage["prompt_tokens_details"] = bj::object{{"cached_tokens", machine.cachedTokens}};
    end.usage = std::move(usage);
    end.outputText = std::move(machine.textPreview);
    co_return std::nullopt;
}

asio::awaitable<StreamRelay::Failure> StreamRelay::relayGemini(EventSource& source, SSEWriter& writer,
                                                               const ChunkEmitter& emitter,
                                                               RelayEnd& end) const {
    providers::GeminiResponseTranslator::StreamMachine machine(emitter, m_chat->includeUsage);
    EventTally tally;
    for (;;) {
        auto next = co_await source.next();
        if (!next) co_return next.error();
        if (!next.value()) break;
        tally.saw(*next.value());
        for (const std::string& payload : machine.consume(*next.value())) writer.sendBuffered(payload);
        // An error object instead of a response ends the answer as a failure, not as a "stop".
        if (machine.upstreamError) co_return machine.upstreamError;
    }
    if (machine.sawJSONObject) tally.sawObject();
    if (machine.sawAnswerEvent) tally.sawAnswer();
    if (auto failure = tally.failure(m_provider)) co_return failure;
    for (const std::string& payload : machine.finalPayloads()) writer.sendBuffered(payload);
    if (machine.lastUsage)
        end.usage = providers::GeminiResponseTranslator::normalizedUsage(*machine.lastUsage);
    end.outputText = std::move(machine.textPreview);
    co_return std::nullopt;
}

asio::awaitable<StreamRelay::Failure> StreamRelay::relayCompat(EventSource& source, SSEWriter& writer,
                                                               const ChunkEmitter& emitter,
                                                               RelayEnd& end) const {
    using providers::CompatAdjuster;
    const bool wantsUsage = m_chat->includeUsage;
    std::optional<std::string> finishSeen;
    std::optional<std::string> droppedFinish;
    bool roleSent = false;
    bool usageForwarded = false;
    std::size_t outputLength = 0;
    EventTally tally;
    const std::string roleChunk = ChunkEmitter::serialize(
        emitter.envelope(bj::object{{"role", "assistant"}, {"content", ""}}, std::nullopt));

    for (;;) {
        auto next = co_await source.next();
        if (!next) co_return next.error();
        if (!next.value()) break;
        const std::string& data = next.value()->data;
        if (data == "[DONE]") continue;  // the gateway sends its own closing frame
        tally.saw(*next.value());
        auto parsed = json::parse(data);
        if (!parsed || !parsed->is_object()) continue;  // a keep-alive, say
        tally.sawObject();
        bj::object& upstream = parsed->as_object();
        // A chunk of another form ("choices" missing or not an array of objects) is not relayed.
        if (!providers::AnswerShape::isCompatAnswer(upstream)) continue;
        tally.sawAnswer();

        // What a dropped chunk still contributes: its usage and its finish reason.
        std::optional<bj::object> upstreamUsage;
        std::optional<std::string> upstreamFinish;
        if (const auto* usage = json::objectMember(upstream, "usage")) upstreamUsage = *usage;
        if (const auto* choices = json::objectArrayMember(upstream, "choices");
            choices && !choices->empty()) {
            if (auto reason = json::stringMember(choices->front().as_object(), "finish_reason"))
                upstreamFinish = std::string(*reason);
        }

        auto normalized = CompatAdjuster::normalizeChunk(std::move(upstream), m_resolution.namespacedID,
                                                         m_resolution.model.provider, wantsUsage);
        if (!normalized) {
            if (upstreamUsage) end.usage = std::move(upstreamUsage);
            if (upstreamFinish)
                droppedFinish = std::string(CompatAdjuster::normalizeFinishReason(*upstreamFinish));
            continue;
        }
        bj::object& chunk = *normalized;
        if (const auto* usage = json::objectMember(chunk, "usage")) {
            end.usage = *usage;
            if (const auto* choices = json::arrayMember(chunk, "choices"); choices && choices->empty())
                usageForwarded = true;
        }
        if (const auto* choices = json::objectArrayMember(chunk, "choices")) {
            for (const bj::value& element : *choices) {
                const bj::object& choice = element.as_object();
                if (auto reason = json::stringMember(choice, "finish_reason"))
                    finishSeen = std::string(*reason);
                const auto* delta = json::objectMember(choice, "delta");
                if (!delta) continue;
                if (!roleSent && !delta->contains("role")) writer.sendBuffered(roleChunk);
                roleSent = true;
                if (auto content = json::stringMember(*delta, "content"))
                    providers::translation::appendToPreview(end.outputText, outputLength, *content);
            }
        }
        writer.sendBuffered(ChunkEmitter::serialize(chunk));
    }

    // Data with no chunk in it is no answer: nothing was sent, the failure is reported.
    if (auto failure = tally.failure(m_provider)) co_return failure;
    if (!finishSeen) {
        if (!roleSent) writer.sendBuffered(roleChunk);
        writer.sendBuffered(
            ChunkEmitter::serialize(emitter.envelope(bj::object{}, droppedFinish.value_or("stop"))));
    }
    if (wantsUsage && !usageForwarded) {
        if (!end.usage) end.usage = RequestAccounting::estimatedUsage(*m_chat, end.outputText);
        writer.sendBuffered(emitter.usageChunk(*end.usage));
    }
    co_return std::nullopt;
}

asio::awaitable<void> StreamRelay::run(SSEWriter& writer) {
    // The stream lives in this frame from here on: when the routine ends, or fails because the
    // client went away, the upstream transfer is removed at once.
    EventSource source(std::move(m_events), std::move(m_firstEvent), writer);
    OpenStreamGuard openStream(m_context->accounting.usageMeter());

    const ChunkEmitter emitter(m_resolution.namespacedID);
    RelayEnd end;
    std::optional<ProviderError> failure;
    switch (core::familyOf(m_provider)) {
        case core::ProviderFamily::anthropic:
            failure = co_await relayAnthropic(source, writer, emitter, end);
            break;
        case core::ProviderFamily::gemini:
            failure = co_await relayGemini(source, writer, emitter, end);
            break;
        case core::ProviderFamily::openAICompatible:
            failure = co_await relayCompat(source, writer, emitter, end);
            break;
    }

    const RequestAccounting::Attempt attempt{m_resolution, m_localKey, m_started, true, m_requestPreview};
    if (!failure) {
        co_await writer.writeRaw(kDoneFrame);  // with the frames still pending, in one write
        bj::value usage = end.usage ? bj::value(std::move(*end.usage)) : bj::value(bj::object{});
        m_context->accounting.recordSuccess(attempt, &usage,
                                            core::RequestLogBody::plain(std::move(end.outputText)), m_ttfb);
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
