#include "gateway/chat/AggregatedStreamingAttempt.h"

#include "core/ProviderFamily.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/EventTally.h"
#include "gateway/chat/RequestAccounting.h"
#include "providers/AnswerShape.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/gemini/GeminiResponseTranslator.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/StreamingService.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <utility>
#include <vector>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using providers::ChunkEmitter;
using providers::ProviderError;
using providers::RouteResult;

namespace {

// One chat.completion message folded from the chunks of a stream, in arrival order.
struct Fold {
    std::string text;
    std::string reasoning;
    std::string finishReason = "stop";
    std::optional<bj::object> usage;
    std::map<std::int64_t, bj::object> toolCalls;  // ascending index

    void add(const bj::object& chunk) {
        if (const auto* u = json::objectMember(chunk, "usage")) usage = *u;
        const auto* choices = json::objectArrayMember(chunk, "choices");
        if (!choices) return;
        // Every choice folds into the one message; its own "index" is not looked at.
        for (const bj::value& element : *choices) {
            const bj::object& choice = element.as_object();
            if (auto reason = json::stringMember(choice, "finish_reason"))
                finishReason = std::string(*reason);
            const auto* delta = json::objectMember(choice, "delta");
            if (!delta) continue;
            if (auto content = json::stringMember(*delta, "content")) text += *content;
            if (auto r = json::stringMember(*delta, "reasoning_content")) reasoning += *r;
            if (const auto* calls = json::objectArrayMember(*delta, "tool_calls"))
                for (const bj::value& call : *calls) addToolCall(call.as_object());
        }
    }

    void addToolCall(const bj::object& call) {
        const std::int64_t index = json::intMember(call, "index").value_or(0);
        auto [it, inserted] = toolCalls.try_emplace(index);
        bj::object& entry = it->second;
        if (inserted) {
            entry["type"] = "function";
            entry["function"] = bj::object{{"name", ""}, {"arguments", ""}};
        }
        if (auto id = json::stringMember(call, "id")) entry["id"] = *id;
        // A provider's own member of the call (Gemini's thought signature) stays with it.
        if (const auto* extra = json::objectMember(call, "extra_content")) entry["extra_content"] = *extra;
        if (const auto* fn = json::objectMember(call, "function")) {
            bj::object function;
            if (const auto* previous = json::objectMember(entry, "function")) function = *previous;
            if (auto name = json::stringMember(*fn, "name"); name && !name->empty()) function["name"] = *name;
            std::string arguments(json::stringMember(function, "arguments").value_or(""));
            arguments += json::stringMember(*fn, "arguments").value_or("");
            function["arguments"] = arguments;
            entry["function"] = std::move(function);
        }
    }

    bj::object message() {
        bj::object m;
        m["role"] = "assistant";
        m["content"] = text;
        if (!reasoning.empty()) m["reasoning_content"] = reasoning;
        if (!toolCalls.empty()) {
            bj::array calls;
            for (auto& [index, call] : toolCalls) calls.push_back(call);
            m["tool_calls"] = std::move(calls);
            if (finishReason == "stop") finishReason = "tool_calls";
        }
        return m;
    }
};

void appendPayloads(std::vector<bj::object>& chunks, const std::vector<std::string>& payloads) {
    for (const std::string& payload : payloads) {
        auto v = json::parse(payload);
        if (v && v->is_object()) chunks.push_back(std::move(v->as_object()));
    }
}

}  // namespace

asio::awaitable<AttemptOutcome> AggregatedStreamingAttempt::run(std::shared_ptr<const ChatContext> context,
                                                                AttemptTarget target) {
    const ChatContext& chatContext = *context;
    const providers::ChatCompletionRequest& chat = *target.chat;
    const RequestRouter::Resolution& resolution = target.resolution;
    const RequestAccounting& accounting = chatContext.accounting;
    const RequestAccounting::Attempt accounted{
        resolution, target.localKey, core::Clock::current().monotonicNow(), false, target.requestPreview};
    const core::ProviderID provider = resolution.model.provider;
    std::vector<bj::object> chunks;
    EventTally tally;
    const ChunkEmitter emitter(resolution.namespacedID);
    std::optional<providers::AnthropicResponseTranslator::StreamMachine> anthropic;
    std::optional<providers::GeminiResponseTranslator::StreamMachine> gemini;
    switch (core::familyOf(provider)) {
        case core::ProviderFamily::anthropic:
            anthropic.emplace(emitter, true);
            anthropic->keepsToolLoopThinking = chat.hasTools();
            break;
        case core::ProviderFamily::gemini:
            gemini.emplace(emitter, true);
            break;
        case core::ProviderFamily::openAICompatible:
            break;  // chunks arrive in the OpenAI form already
    }

    // A CallError, or a client that left while the request was built, is recorded as a buffered
    // attempt records it: this too is a whole answer.
    auto request = co_await chatContext.upstreamRequest(target, true);
    if (!request) {
        accounting.recordFailure(accounted, request.error());
        co_return AttemptOutcome::failure(request.error());
    }

    {
        std::unique_ptr<providers::SSEStream> stream =
            providers::StreamingService::shared().sseEvents(std::move(request.value()), provider);
        for (;;) {
            auto next = co_await stream->next();
            if (!next) {
                accounting.recordFailure(accounted, next.error());
                co_return AttemptOutcome::failure(next.error());
            }
            if (!next.value()) break;
            const providers::SSEEvent& event = *next.value();
            if (event.data == "[DONE]") break;
            tally.saw(event);
            std::optional<ProviderError> upstreamError;
            if (anthropic) {
                appendPayloads(chunks, anthropic->consume(event).payloads);
                upstreamError = anthropic->upstreamError;
            } else if (gemini) {
                appendPayloads(chunks, gemini->consume(event));
                upstreamError = gemini->upstreamError;
            } else {
                auto parsed = json::parse(event.data);
                if (!parsed || !parsed->is_object()) continue;
                tally.sawObject();
                upstreamError = providers::AnswerShape::streamError(provider, parsed->as_object());
                if (!upstreamError && providers::AnswerShape::isCompatChunk(parsed->as_object())) {
                    tally.sawAnswer();
                    auto normalized = providers::CompatAdjuster::normalizeChunk(
                        std::move(parsed->as_object()), resolution.namespacedID, provider, true);
                    if (normalized) chunks.push_back(std::move(*normalized));
                }
            }
            // An error the upstream sent in place of the rest of its answer fails the attempt, as
            // any other failure of the stream does: what arrived before it is discarded.
            if (upstreamError) {
                accounting.recordFailure(accounted, *upstreamError);
                co_return AttemptOutcome::failure(*upstreamError);
            }
        }
        // Leaving the block drops the stream and with it the upstream reader.
    }
    if ((anthropic && anthropic->sawJSONObject) || (gemini && gemini->sawJSONObject)) tally.sawObject();
    if ((anthropic && anthropic->sawAnswerEvent) || (gemini && gemini->sawAnswerEvent)) tally.sawAnswer();
    if (auto failure = tally.failure(provider)) {
        accounting.recordFailure(accounted, *failure);
        co_return AttemptOutcome::failure(*failure);
    }
    if (anthropic) chatContext.rememberThinking(anthropic->toolLoopThinking());
    if (gemini) {
        // A refused prompt is answered as the buffered attempt answers it: at once, not recorded.
        if (gemini->blockedReason)
            co_return AttemptOutcome::failure(ProviderError::badRequest(
                core::ProviderID::gemini,
                "Gemini blocked the prompt (reason: " + *gemini->blockedReason + ")"));
        appendPayloads(chunks, gemini->finalPayloads());
    }

    Fold fold;
    for (const bj::object& chunk : chunks) fold.add(chunk);
    bj::object message = fold.message();
    bj::object usage = fold.usage ? std::move(*fold.usage)
                                  : RequestAccounting::estimatedUsage(chat, fold.text + fold.reasoning);

    const ChunkEmitter answerEmitter(resolution.namespacedID);
    const bj::object completion =
        answerEmitter.completion(std::move(message), fold.finishReason, std::move(usage));
    std::string body = ChunkEmitter::serialize(completion);
    core::RequestLogBody responsePreview = RequestAccounting::answerPreview(body, completion);
    const bj::value* answeredUsage = completion.if_contains("usage");
    accounting.recordSuccess(accounted, answeredUsage, std::move(responsePreview), std::nullopt);
    co_return AttemptOutcome::success(RouteResult::complete(
        providers::HTTPStatus{}, {{"Content-Type", "application/json"}}, std::move(body)));
}

}  // namespace velmo::gateway
