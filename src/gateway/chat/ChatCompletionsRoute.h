#pragma once

#include "core/APIKeyRecord.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/http/RouteRequest.h"
#include "providers/ProviderError.h"
#include "providers/http/RouteResult.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace velmo::gateway {

// The value that answers POST /v1/chat/completions: parse, resolve, target list with the fallback
// chain, allow-list, then one UpstreamAttempt per target until one answers or a failure ends the
// loop (for a streamed request, under PendingStream, which keeps the client waiting). Built once per server
// start by the route table over a ChatContext it never changes; copies share that context, so the route is
// shared by every connection of that run and copied freely.
class ChatCompletionsRoute {
public:
    explicit ChatCompletionsRoute(ChatContext context)
        : m_context(std::make_shared<const ChatContext>(std::move(context))) {}

    // `localKey` is the record authentication allowed, none when the gateway is open. Never throws:
    // every outcome is a RouteResult.
    boost::asio::awaitable<providers::RouteResult> handle(RouteRequest request,
                                                          std::optional<core::APIKeyRecord> localKey) const;

    // The answer to the upstream failure that ended the request: its OpenAI wire form, with
    // "Retry-After" for a rate limit that carries a delay.
    static providers::RouteResult errorResponse(const providers::ProviderError& error);

    // How long after its first attempt began a request may start another attempt or retry (at a
    // later target of its fallback chain, or of the same target). An attempt already running goes
    // on to its own end; long enough for a slow whole answer from one target.
    static constexpr std::chrono::minutes kAttemptsDeadline{10};

private:
    std::shared_ptr<const ChatContext> m_context;
};

}  // namespace velmo::gateway
