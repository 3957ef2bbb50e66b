#pragma once

#include "core/ChatEvent.h"
#include "core/Result.h"
#include "providers/ProviderError.h"
#include "providers/transport/SSEEvent.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace velmo::providers {

class SSEStream;

// Turns the server-sent events of one streamed answer into ChatEvents; one per stream.
class ChatStreamParser {
public:
    virtual ~ChatStreamParser() = default;
    // Appends the events of one upstream event to `out`; returns true at the end marker, after
    // which nothing more is read.
    virtual bool feed(const SSEEvent& event, std::vector<core::ChatEvent>& out) = 0;
    // The closing event, sent at the end marker or when the upstream ends without one.
    virtual core::ChatEvent finish() = 0;
};

// The streamed answer of a direct provider client, pulled by one consumer coroutine at a time.
// The upstream exchange is already running; destroying the stream ends it at once.
//
// next() gives the events in order, then `finished`, then nothing. A failure of the exchange ends
// the stream with that error (no `finished` is given); a stream made from an error gives it at
// once. After the end or an error every further call gives the same answer.
class ChatEventStream {
public:
    explicit ChatEventStream(ProviderError error);
    ChatEventStream(std::unique_ptr<SSEStream> events, std::unique_ptr<ChatStreamParser> parser);
    ~ChatEventStream();
    ChatEventStream(const ChatEventStream&) = delete;
    ChatEventStream& operator=(const ChatEventStream&) = delete;

    boost::asio::awaitable<Result<std::optional<core::ChatEvent>, ProviderError>> next();

private:
    std::unique_ptr<SSEStream> m_events;
    std::unique_ptr<ChatStreamParser> m_parser;
    std::deque<core::ChatEvent> m_pending;
    std::optional<ProviderError> m_error;
    bool m_ended = false;  // the closing event has been queued
};

}  // namespace velmo::providers
