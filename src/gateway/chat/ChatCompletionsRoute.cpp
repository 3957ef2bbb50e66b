#include "gateway/chat/ChatCompletionsRoute.h"

#include "core/RouterConfig.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/AttemptOutcome.h"
#include "gateway/chat/PendingStream.h"
#include "gateway/chat/RequestAccounting.h"
#include "gateway/chat/StreamRelay.h"
#include "gateway/chat/UpstreamAttempt.h"
#include "gateway/http/RouteRequest.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/OpenAIError.h"
#include "providers/transport/OffloadPool.h"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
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

// A target tried, as the deadline's note names it: its namespaced id and its failure's status.
struct TriedTarget {
    std::string namespacedID;
    int status = 0;
};

// What the answer of a request stopped by the deadline adds to its last failure's message: the
// targets tried, each with its failure's status, and how many were not.
std::string deadlineNote(const std::vector<TriedTarget>& tried, std::size_t untried) {
    std::string note = "Attempts stopped after " +
                       std::to_string(std::chrono::minutes(ChatCompletionsRoute::kAttemptsDeadline).count()) +
                       " minutes, the router's limit for one request. Tried: ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) note += ", ";
        note += tried[i].namespacedID + " (" + std::to_string(tried[i].status) + ")";
    }
    if (untried > 0)
        note +=
            "; not tried: " + std::to_string(untried) + (untried == 1 ? " more fallback" : " more fallbacks");
    return note + ".";
}

// The attempts of one request: one UpstreamAttempt per target until one answers or a failure ends
// the loop. Owns everything it reads, as a streamed request's attempts may outlive its handler
// (PendingStream). Never throws.
asio::awaitable<PendingStream::Ending> tryTargets(std::shared_ptr<const ChatContext> context,
                                                  std::shared_ptr<const ChatCompletionRequest> chat,
                                                  std::vector<RequestRouter::Resolution> list,
                                                  std::optional<core::APIKeyRecord> localKey,
                                                  core::RequestLogBody requestPreview,
                                                  std::size_t bodyBytes) {
    const auto failed = [](const ProviderError& error, std::string_view note = {}) {
        auto wire = error.openAIWire();
        wire.append(note);
        return PendingStream::Ending{OpenAIError::fromProviderError(error, note),
                                     StreamRelay::errorFrame(wire)};
    };
    try {
        // One deadline for all attempts: past it no attempt or retry starts. An attempt already
        // running is not cut short (a slow whole answer from one target may take most of it).
        const auto attemptsStarted = core::Clock::current().monotonicNow();
        const auto deadline = attemptsStarted + ChatCompletionsRoute::kAttemptsDeadline;
        // What was tried, for an answer cut short by the deadline to say.
        std::vector<TriedTarget> tried;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Each attempt takes its own target; the named awaitable: the g++ 12 co_await rule
            // (providers/transport/EventLoop.h).
            std::string namespacedID = list[i].namespacedID;
            auto attempt = UpstreamAttempt::run(context, chat, std::move(list[i]), localKey, requestPreview,
                                                bodyBytes, deadline);
            AttemptOutcome outcome = co_await std::move(attempt);
            if (outcome.isSuccess()) co_return PendingStream::Ending{std::move(outcome.result()), {}};
            const ProviderError& error = outcome.error();
            // A client that has gone away is never carried on to another target.
            if (!allowsFallback(error) || wasCancelled(co_await asio::this_coro::cancellation_state))
                co_return failed(error);
            tried.push_back({std::move(namespacedID), error.openAIWire().status});
            if (core::Clock::current().monotonicNow() >= deadline) {
                // Every failed attempt has recorded its own failure already.
                co_return failed(error, deadlineNote(tried, list.size() - i - 1));
            }
            if (i + 1 == list.size()) co_return failed(error);
        }
    } catch (...) {
        // Nothing may cross the route handler; a cancelled request is answered as one (the
        // connection is going away and will most likely not take the answer).
    }
    if (wasCancelled(co_await asio::this_coro::cancellation_state))
        co_return failed(ProviderError::cancelled());
    co_return PendingStream::Ending{internalErrorAnswer(), std::string(providers::kInternalErrorBody)};
}

}  // namespace

RouteResult ChatCompletionsRoute::errorResponse(const ProviderError& error) {
    return OpenAIError::fromProviderError(error);
}

asio::awaitable<RouteResult> ChatCompletionsRoute::handle(RouteRequest request,
                                                          std::optional<core::APIKeyRecord> localKey) const {
    // The opening of a streamed answer is held from here, when the whole request has arrived; read
    // from the steady clock itself, as the hold is a timer's wait.
    const auto arrived = std::chrono::steady_clock::now();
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
        std::vector<RequestRouter::Resolution> list = m_context->router.targets(std::move(resolved.value()));

        // The allow-list is checked against the requested model only; fallback targets are not.
        if (localKey && localKey->allowedModels &&
            !localKey->allowedModels->contains(list.front().namespacedID)) {
            co_return OpenAIError::response(
                HTTPStatus::fromCode(403),
                "This API key is not allowed to use `" + list.front().namespacedID + "`.", "permission_error",
                std::nullopt, "model_not_allowed");
        }

        // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
        auto attempts = tryTargets(m_context, chat, std::move(list), std::move(localKey),
                                   std::move(parsedRequest->preview), bodyBytes);
        if (!chat->stream) {
            PendingStream::Ending ending = co_await std::move(attempts);
            co_return std::move(ending.answer);
        }
        auto answering = PendingStream::answer(std::move(attempts), m_context->retryPolicy, arrived);
        co_return co_await std::move(answering);
    } catch (...) {
        // Nothing may cross the route handler; a cancelled request is answered as one (the
        // connection is going away and will most likely not take the answer).
    }
    if (wasCancelled(co_await asio::this_coro::cancellation_state))
        co_return errorResponse(ProviderError::cancelled());
    co_return internalErrorAnswer();
}

}  // namespace velmo::gateway
