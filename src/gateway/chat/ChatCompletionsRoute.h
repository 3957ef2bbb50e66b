#pragma once

#include "core/APIKeyRecord.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/http/RouteRequest.h"
#include "providers/ProviderError.h"
#include "providers/http/RouteResult.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace velmo::gateway {

// The value that answers POST /v1/chat/completions: parse, resolve, target list with the fallback
// chain, allow-list, then one UpstreamAttempt per target until one answers or a failure ends the
// loop. Built once per server start by the route table over a ChatContext it never changes; copies
// share that context, so the route is shared by every connection of that run and copied freely.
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

    // The requested model followed by each of the first core::kMaxTriedFallbacks entries of its
    // fallback chain that resolves to a model not listed yet, in order.
    std::vector<RequestRouter::Resolution> targets(const RequestRouter::Resolution& requested) const;

private:
    std::shared_ptr<const ChatContext> m_context;
};

}  // namespace velmo::gateway
