/*
 * Pulls a streamed answer one ChatEvent at a time. next() reads upstream server-sent events, feeds
 * each one to the parser and queues what it produces in m_pending, then hands out the front of the
 * queue. An upstream failure is kept in m_error and stops reading; the end marker, or the upstream
 * running out, queues the parser's closing event and sets m_ended.
 */
#include "providers/clients/ChatEventStream.h"

#include "providers/transport/SSEStream.h"

namespace velmo::providers {

ChatEventStream::ChatEventStream(ProviderError error) : m_error(std::move(error)) {}

ChatEventStream::ChatEventStream(std::unique_ptr<SSEStream> events, std::unique_ptr<ChatStreamParser> parser)
    : m_events(std::move(events)), m_parser(std::move(parser)) {}

ChatEventStream::~ChatEventStream() = default;

boost::asio::awaitable<Result<std::optional<core::ChatEvent>, ProviderError>> ChatEventStream::next() {
    using R = Result<std::optional<core::ChatEvent>, ProviderError>;
    std::vector<core::ChatEvent> produced;
    // The loop runs only while nothing is queued, so an upstream event that yields no ChatEvents
    // leads straight to reading the next one. Events already queued are handed out before a stored
    // error.
    while (m_pending.empty()) {
        if (m_error) co_return R(*m_error);
        if (m_ended || !m_events || !m_parser) co_return R(std::optional<core::ChatEvent>());
        auto event = co_await m_events->next();
        if (!event) {
            m_error = event.error();
            m_events.reset();  // ends the exchange
            continue;
        }
        // An empty optional means the upstream ended without the end marker; it is treated like
        // the marker, so finish() is still queued.
        bool end = !event->has_value();
        if (!end) end = m_parser->feed(**event, produced);
        for (auto& e : produced) m_pending.push_back(std::move(e));
        produced.clear();
        if (end) {
            m_pending.push_back(m_parser->finish());
            m_ended = true;
            m_events.reset();  // nothing more is read after the end marker
        }
    }
    auto e = std::move(m_pending.front());
    m_pending.pop_front();
    co_return R(std::optional<core::ChatEvent>(std::move(e)));
}

}  // namespace velmo::providers
