#include "gateway/chat/BufferedAttempt.h"

#include "core/ProviderFamily.h"
#include "core/time/Clock.h"
#include "gateway/Cancellation.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/RequestAccounting.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiResponseTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/transport/OffloadPool.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
using core::ProviderID;
using providers::ChunkEmitter;
using providers::ProviderError;
using providers::RouteResult;

namespace {

// A whole upstream answer made ready for the client: the chat.completion object as sent, its
// "usage" (null when it has none), the log's text of it, and what an Anthropic answer leaves for
// the next request of its tool loop.
struct WholeAnswer {
    std::string body;
    bj::value usage;
    core::RequestLogBody preview;
    providers::AnthropicResponseTranslator::ToolLoopThinking thinking;
};

// Parses, translates or normalises, writes and previews one whole answer, dropping each form as
// soon as the next is made. Touches nothing shared, so a large answer runs it off the worker in one
// job. A prompt Gemini refused is a badRequest; an error the upstream answered in place of an
// answer is that error (UpstreamCall::parseAnswer); every other failure is an invalid answer.
Result<WholeAnswer, ProviderError> shapeAnswer(std::string text, const RequestRouter::Resolution& resolution,
                                               const providers::ChatCompletionRequest& chat) {
    const ProviderID provider = resolution.model.provider;
    // The client's text is about the upstream's size (a few escapes more): room for it is taken once.
    const std::size_t roomForBody = text.size() + text.size() / 8 + 1024;
    auto upstream = providers::UpstreamCall::parseAnswer(text, provider);
    std::string().swap(text);
    if (!upstream) return upstream.error();

    const ChunkEmitter emitter(resolution.namespacedID);
    WholeAnswer whole;
    bj::object answer;
    switch (core::familyOf(provider)) {
        case core::ProviderFamily::anthropic:
            answer = providers::AnthropicResponseTranslator::translateResponse(upstream.value(), emitter);
            whole.thinking = providers::AnthropicResponseTranslator::toolLoopThinking(upstream.value());
            break;
        case core::ProviderFamily::gemini:
            // A refused prompt is the client's problem, not the provider's: answered at once, not
            // recorded.
            if (auto reason = providers::GeminiResponseTranslator::blockReason(upstream.value()))
                return ProviderError::badRequest(ProviderID::gemini,
                                                 "Gemini blocked the prompt (reason: " + *reason + ")");
            answer = providers::GeminiResponseTranslator::translateResponse(upstream.value(), emitter);
            break;
        case core::ProviderFamily::openAICompatible:
            answer = providers::CompatAdjuster::normalizeResponse(std::move(upstream.value()),
                                                                  resolution.namespacedID, provider);
            // Only a missing "usage" is estimated; one that is present, null included, stays.
            if (!answer.contains("usage"))
                answer["usage"] =
                    RequestAccounting::estimatedUsage(chat, RequestAccounting::responseText(answer));
            break;
    }
    upstream = bj::object();

    whole.body = ChunkEmitter::serialize(answer, roomForBody);
    whole.preview = RequestAccounting::answerPreview(whole.body, answer);
    if (auto* usage = answer.if_contains("usage")) whole.usage = std::move(*usage);
    return whole;
}

}  // namespace

asio::awaitable<AttemptOutcome> BufferedAttempt::run(std::shared_ptr<const ChatContext> context,
                                                     AttemptTarget target) {
    const ChatContext& chatContext = *context;
    const RequestRouter::Resolution& resolution = target.resolution;
    const RequestAccounting& accounting = chatContext.accounting;
    const RequestAccounting::Attempt accounted{
        resolution, target.localKey, core::Clock::current().monotonicNow(), false, target.requestPreview};

    // A CallError (no endpoint) arrives as a networkError and is recorded like any other failure.
    auto built = co_await chatContext.upstreamRequest(target, false);
    if (!built) {
        const ProviderError error = built.error();
        accounting.recordFailure(accounted, error);
        co_return AttemptOutcome::failure(error);
    }
    built.value().retriesBefore = target.deadline;
    auto upstream = co_await target.call.exchange(std::move(built.value()));
    if (!upstream) {
        accounting.recordFailure(accounted, upstream.error());
        co_return AttemptOutcome::failure(upstream.error());
    }

    // A large answer is parsed, translated, written and previewed off the worker, in one job: each
    // step over tens of megabytes would otherwise hold every other connection of the worker.
    std::optional<Result<WholeAnswer, ProviderError>> shaped;
    if (upstream->size() <= providers::OffloadPool::kInlineParseBytes) {
        shaped.emplace(shapeAnswer(std::move(upstream.value()), resolution, *target.chat));
    } else {
        // The answer is whole and the provider has charged for it: it is shaped for its usage even
        // when the client is already gone (a cancelled coroutine would otherwise be refused the job).
        // The setting belongs to the whole chain of coroutines, so it is set back on every way out,
        // a failure included: only a co_await reaches it, which no destructor can do, hence the
        // catch rather than a guard object.
        const bool throwing = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        std::exception_ptr failure;
        try {
            // What the job reads is its own: the attempt's references stay on this side.
            auto work = providers::OffloadPool::run(
                [text = std::move(upstream.value()), resolution, chat = target.chat]() mutable {
                    return shapeAnswer(std::move(text), resolution, *chat);
                });
            shaped.emplace(co_await std::move(work));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await asio::this_coro::throw_if_cancelled(throwing);
        if (failure) std::rethrow_exception(failure);
    }
    // A client that went away meanwhile never gets its answer: the attempt ends as a disconnect,
    // as it would have during the exchange, but an answer that was whole keeps its usage and cost.
    const bool clientLeft = wasCancelled(co_await asio::this_coro::cancellation_state);
    if (!*shaped) {
        const ProviderError error = clientLeft ? ProviderError::cancelled() : shaped->error();
        // Only a prompt Gemini refused goes unrecorded; the upstream's own error in its answer,
        // whatever its case, is a failure of the upstream.
        if (error.kind() != ProviderError::Kind::badRequest || error.streamMessage())
            accounting.recordFailure(accounted, error);
        co_return AttemptOutcome::failure(error);
    }
    WholeAnswer& whole = shaped->value();
    const bj::value* usage = whole.usage.is_null() ? nullptr : &whole.usage;
    if (clientLeft) {
        accounting.recordUndelivered(accounted, ProviderError::cancelled(), usage);
        co_return AttemptOutcome::failure(ProviderError::cancelled());
    }
    chatContext.rememberThinking(std::move(whole.thinking));
    accounting.recordSuccess(accounted, usage, std::move(whole.preview), std::nullopt);
    co_return AttemptOutcome::success(RouteResult::complete(
        providers::HTTPStatus{}, {{"Content-Type", "application/json"}}, std::move(whole.body)));
}

}  // namespace velmo::gateway
