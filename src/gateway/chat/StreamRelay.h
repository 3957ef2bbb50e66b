#pragma once

#include "core/APIKeyRecord.h"
#include "core/RequestLogBody.h"
#include "gateway/RequestRouter.h"
#include "providers/ProviderError.h"
#include "providers/http/RouteResult.h"
#include "providers/transport/SSEEvent.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace velmo::providers {
struct ChatCompletionRequest;
class ChunkEmitter;
class SSEStream;
class SSEWriter;
}  // namespace velmo::providers

namespace velmo::gateway {

struct AttemptTarget;
struct ChatContext;

// The body routine of a committed stream answer. It turns the rest of the upstream events into
// OpenAI chunk frames, adds the role, finish and usage frames the upstream did not send, closes
// with "data: [DONE]", reports a later upstream failure inside the stream, keeps the open-stream
// count and writes the accounting of the answer.
class StreamRelay {
public:
    // The committed stream answer: status 200, no header fields of its own, and as body the relay
    // of the rest of `events`. The relay owns `events`: when it ends in any way (the client gone
    // included) the upstream transfer ends. It keeps its share of the context and copies what it
    // needs of `target`.
    static providers::RouteResult answer(std::shared_ptr<const ChatContext> context,
                                         const AttemptTarget& target,
                                         std::unique_ptr<providers::SSEStream> events,
                                         std::optional<providers::SSEEvent> firstEvent,
                                         std::chrono::steady_clock::time_point started, double ttfb);

    StreamRelay(std::shared_ptr<const ChatContext> context, const AttemptTarget& target,
                std::unique_ptr<providers::SSEStream> events, std::optional<providers::SSEEvent> firstEvent,
                std::chrono::steady_clock::time_point started, double ttfb);
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

private:
    class EventSource;
    struct RelayEnd;

    // The routine of the answer's body: it holds the relay until it ends, however it ends.
    static boost::asio::awaitable<void> relayOwning(std::shared_ptr<StreamRelay> relay,
                                                    providers::SSEWriter& writer);
    // Relays the stream once; the events are taken out of the relay when it starts.
    boost::asio::awaitable<void> run(providers::SSEWriter& writer);

    using Failure = std::optional<providers::ProviderError>;
    boost::asio::awaitable<Failure> relayAnthropic(EventSource& source, providers::SSEWriter& writer,
                                                   const providers::ChunkEmitter& emitter,
                                                   RelayEnd& end) const;
    boost::asio::awaitable<Failure> relayGemini(EventSource& source, providers::SSEWriter& writer,
                                                const providers::ChunkEmitter& emitter, RelayEnd& end) const;
    boost::asio::awaitable<Failure> relayCompat(EventSource& source, providers::SSEWriter& writer,
                                                const providers::ChunkEmitter& emitter, RelayEnd& end) const;

    std::shared_ptr<const ChatContext> m_context;
    std::shared_ptr<const providers::ChatCompletionRequest> m_chat;
    RequestRouter::Resolution m_resolution;
    core::ProviderID m_provider;
    std::optional<core::APIKeyRecord> m_localKey;
    std::unique_ptr<providers::SSEStream> m_events;
    std::optional<providers::SSEEvent> m_firstEvent;
    std::chrono::steady_clock::time_point m_started;
    double m_ttfb = 0;
    core::RequestLogBody m_requestPreview;
};

}  // namespace velmo::gateway
