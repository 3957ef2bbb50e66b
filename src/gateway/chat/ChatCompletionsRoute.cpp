#include "gateway/chat/ChatCompletionsRoute.h"

#include "core/RouterConfig.h"
#include "core/json/Json.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/RequestAccounting.h"
#include "gateway/chat/UpstreamAttempt.h"
#include "gateway/http/RouteRequest.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/OpenAIError.h"
#include "providers/transport/OffloadPool.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmo::gateway {

namespace asio = boost::asio;
using providers::ChatCompletionRequest;
using providers::HTTPStatus;
using providers::OpenAIError;
using providers::ProviderError;
using providers::RouteResult;

namespace {

// Whether a failure of a target that is not the last one moves on to the next target.
bool allowsFallback(const ProviderError& error) {
    switch (error.kind()) {
        case ProviderError::Kind::invalidAPIKey:
        case ProviderError::Kind::rateLimited:
        case ProviderError::Kind::serverError:
        case ProviderError::Kind::networkError:
        case ProviderError::Kind::invalidResponse:
        case ProviderError::Kind::missingAPIKey:
            return true;
        case ProviderError::Kind::badRequest:
        case ProviderError::Kind::noModelAvailable:
        case ProviderError::Kind::cancelled:
        case ProviderError::Kind::vaultUnreadable:
            return false;
    }
    return false;
}

// A large body is parsed on the offload pool so that the worker's other connections go on
// meanwhile; a body of more values than any request needs is refused before it is parsed.
constexpr std::size_t kInlineParseBytes = providers::OffloadPool::kInlineParseBytes;
constexpr std::size_t kMaxBodyValues = providers::OffloadPool::kMaxJSONValues;

// The parsed request and, when it parsed, its log preview. Nothing is parsed when the body holds
// too many values. The preview of a body the log can keep (RequestLogBody::kDeferLimit) keeps its
// bytes and is made when the log is read; a longer body's is made now from the parsed request (off
// the worker for a large body), so the log never keeps more than its limit.
struct ParsedRequest {
    std::optional<Result<ChatCompletionRequest, ChatCompletionRequest::ParseError>> chat;
    core::RequestLogBody preview;
};

ParsedRequest parseRequest(std::string_view body) {
    ParsedRequest p;
    if (core::json::holdsMoreValuesThan(body, kMaxBodyValues)) return p;
    p.chat.emplace(ChatCompletionRequest::parse(body));
    if (!*p.chat) return p;
    if (body.size() <= core::RequestLogBody::kDeferLimit)
        p.preview = core::RequestLogBody::ofBytes(body);
    else
        p.preview = core::RequestLogBody::plain(RequestAccounting::prettyJSON(p.chat->value().raw));
    return p;
}

RouteResult tooManyValuesAnswer() {
    return OpenAIError::response(
        HTTPStatus::fromCode(413),
        "The request body holds more than " + std::to_string(kMaxBodyValues) + " JSON values.",
        "invalid_request_error");
}

RouteResult internalErrorAnswer() {
    return RouteResult::complete(HTTPStatus::fromCode(500), {{"Content-Type", "application/json"}},
                                 std::string(providers::kInternalErrorBody));
}

}  // namespace

RouteResult ChatCompletionsRoute::errorResponse(const ProviderError& error) {
    return OpenAIError::fromProviderError(error);
}

std::vector<RequestRouter::Resolution> ChatCompletionsRoute::targets(
    const RequestRouter::Resolution& requested) const {
    std::vector<RequestRouter::Resolution> list{requested};
    const RequestRouter& router = m_context->router;
    const auto& chains = router.fallbackChains();
    const auto it = chains.find(requested.namespacedID);
    if (it == chains.end()) return list;
    // Only the head of the chain is read, so a long chain costs a request no more look-ups and no
    // more upstream attempts than a short one.
    const std::vector<std::string>& chain = it->second;
    const std::size_t read = std::min(chain.size(), core::kMaxTriedFallbacks);
    for (std::size_t i = 0; i < read; ++i) {
        // An entry that does not resolve (unknown, ambiguous, disabled) is left out silently, and
        // so is one that names a model already listed: a model that failed is not tried again.
        auto r = router.resolve(chain[i]);
        if (!r) continue;
        const bool listed = std::any_of(list.begin(), list.end(), [&](const RequestRouter::Resolution& t) {
            return t.namespacedID == r.value().namespacedID;
        });
        if (!listed) list.push_back(std::move(r.value()));
    }
    return list;
}

asio::awaitable<RouteResult> ChatCompletionsRoute::handle(RouteRequest request,
                                                          std::optional<core::APIKeyRecord> localKey) const {
    try {
        // The body is dropped once parsed: the parsed request holds all of it, and a large body
        // would otherwise be held twice while it is forwarded.
        const std::size_t bodyBytes = request.body.size();
        std::optional<ParsedRequest> parsedRequest;
        if (bodyBytes <= kInlineParseBytes) {
            parsedRequest.emplace(parseRequest(request.body));
        } else {
            // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
            auto work = providers::OffloadPool::run([&request] {
                ParsedRequest parsed = parseRequest(request.body);
                std::string().swap(request.body);
                return parsed;
            });
            parsedRequest.emplace(co_await std::move(work));
        }
        if (!parsedRequest->chat) co_return tooManyValuesAnswer();
        auto& parsed = *parsedRequest->chat;
        if (!parsed) {
            const auto& e = parsed.error();
            co_return OpenAIError::response(HTTPStatus::fromCode(400), e.errorDescription(),
                                            "invalid_request_error", e.param());
        }
        auto chat = std::make_shared<const ChatCompletionRequest>(std::move(parsed.value()));

        auto resolved = m_context->router.resolve(chat->model);
        if (!resolved) co_return routingErrorResponse(resolved.error());
        std::vector<RequestRouter::Resolution> list = targets(resolved.value());

        // The allow-list is checked against the requested model only; fallback targets are not.
        if (localKey && localKey->allowedModels &&
            !localKey->allowedModels->contains(list.front().namespacedID)) {
            co_return OpenAIError::response(
                HTTPStatus::fromCode(403),
                "This API key is not allowed to use `" + list.front().namespacedID + "`.", "permission_error",
                std::nullopt, "model_not_allowed");
        }

        const core::RequestLogBody requestPreview = std::move(parsedRequest->preview);

        for (std::size_t i = 0; i < list.size(); ++i) {
            // Each attempt takes its own target; the named awaitable: the g++ 12 co_await rule
            // (providers/transport/EventLoop.h).
            auto attempt = UpstreamAttempt::run(m_context, chat, std::move(list[i]), localKey, requestPreview,
                                                bodyBytes);
            AttemptOutcome outcome = co_await std::move(attempt);
            if (outcome.isSuccess()) co_return std::move(outcome.result());
            const bool last = i + 1 == list.size();
            // A client that has gone away is never carried on to another target.
            if (last || !allowsFallback(outcome.error()) ||
                wasCancelled(co_await asio::this_coro::cancellation_state))
                co_return errorResponse(outcome.error());
        }
        co_return internalErrorAnswer();  // not reached: the target list is never empty
    } catch (...) {
        // Nothing may cross the route handler; a cancelled request is answered as one (the
        // connection is going away and will most likely not take the answer).
    }
    if (wasCancelled(co_await asio::this_coro::cancellation_state))
        co_return errorResponse(ProviderError::cancelled());
    co_return internalErrorAnswer();
}

}  // namespace velmo::gateway
