#pragma once

#include "core/APIKeyRecord.h"
#include "core/RequestLogBody.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/StreamTranslation.h"
#include "providers/ProviderError.h"
#include "providers/http/RouteResult.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::providers {
class SSEStream;
class SSEWriter;
}  // namespace velmo::providers

namespace velmo::gateway {

struct AttemptTarget;
struct ChatContext;

// The body routine of a committed stream answer. It sends the frames the attempt held back while
// it looked for the answer's first content, turns the rest of the upstream events, up to the
// answer's own end (StreamTranslation::ended), into chunk frames (StreamTranslation), ends the
// upstream transfer there, closes with "data: [DONE]", reports a later upstream failure inside
// the stream (an error the upstream sent in it included) with the error frame, keeps the
// open-stream count and writes the accounting of the answer.
class StreamRelay {
public:
    // The committed stream answer: status 200, no header fields of its own, and as body the relay
    // of the rest of `events` (none when the upstream has ended already), after `heldFrames`. The
    // relay owns `events`: when it ends in any way (the client gone included) the upstream
    // transfer ends. It keeps its share of the context and copies what it needs of `target`.
    static providers::RouteResult answer(std::shared_ptr<const ChatContext> context,
                                         const AttemptTarget& target,
                                         std::unique_ptr<providers::SSEStream> events,
                                         StreamTranslation translation, StreamTranslation::Frames heldFrames,
                                         std::chrono::steady_clock::time_point started, double ttfb);

    StreamRelay(std::shared_ptr<const ChatContext> context, const AttemptTarget& target,
                std::unique_ptr<providers::SSEStream> events, StreamTranslation translation,
                StreamTranslation::Frames heldFrames, std::chrono::steady_clock::time_point started,
                double ttfb);
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    // The in-stream error object of a failure's wire form: message, type and (when present) code.
    static std::string errorFrame(const providers::ProviderError::Wire& wire);
    // The closing frame of every stream answer.
    static constexpr std::string_view kDoneFrame = "data: [DONE]\n\n";

private:
    class EventSource;

    // The routine of the answer's body: it holds the relay until it ends, however it ends.
    static boost::asio::awaitable<void> relayOwning(std::shared_ptr<StreamRelay> relay,
                                                    providers::SSEWriter& writer);
    // Relays the stream once; the events are taken out of the relay when it starts.
    boost::asio::awaitable<void> run(providers::SSEWriter& writer);
    // Sends the frames of the rest of the stream; the failure that ended it, if one did.
    boost::asio::awaitable<std::optional<providers::ProviderError>> relay(EventSource& source,
                                                                          providers::SSEWriter& writer);

    std::shared_ptr<const ChatContext> m_context;
    RequestRouter::Resolution m_resolution;
    std::optional<core::APIKeyRecord> m_localKey;
    std::unique_ptr<providers::SSEStream> m_events;
    StreamTranslation m_translation;
    StreamTranslation::Frames m_heldFrames;
    std::chrono::steady_clock::time_point m_started;
    double m_ttfb = 0;
    core::RequestLogBody m_requestPreview;
};

}  // namespace velmo::gateway
