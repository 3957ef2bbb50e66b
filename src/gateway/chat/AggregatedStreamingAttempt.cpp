#include "gateway/chat/AggregatedStreamingAttempt.h"

#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "gateway/chat/ChatContext.h"
#include "gateway/chat/RequestAccounting.h"
#include "gateway/chat/StreamTranslation.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/transport/SSEEvent.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/StreamingService.h"
#include "providers/transport/UpstreamCall.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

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

    // The frames of StreamTranslation, each the JSON text of one chunk.
    void add(const StreamTranslation::Frames& frames) {
        for (const std::string& frame : frames) {
            auto v = json::parse(frame);
            if (v && v->is_object()) add(v->as_object());
        }
    }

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

}  // namespace

asio::awaitable<AttemptOutcome> AggregatedStreamingAttempt::run(std::shared_ptr<const ChatContext> context,
                                                                AttemptTarget target) {
    const ChatContext& chatContext = *context;
    const providers::ChatCompletionRequest& chat = *target.chat;
    const RequestRouter::Resolution& resolution = target.resolution;
    const RequestAccounting& accounting = chatContext.accounting;
    const RequestAccounting::Attempt accounted{
        resolution, target.localKey, core::Clock::current().monotonicNow(), false, target.requestPreview};
    const auto failed = [&](const ProviderError& error) {
        accounting.recordFailure(accounted, error);
        return AttemptOutcome::failure(error);
    };

    // A CallError, or a client that left while the request was built, is recorded as a buffered
    // attempt records it: this too is a whole answer.
    auto request = co_await chatContext.upstreamRequest(target, true);
    if (!request) co_return failed(request.error());

    // The events become chunks as they would for a streaming client, under the same rules, and
    // are folded as they come.
    StreamTranslation translation(target.chat, resolution, StreamTranslation::Reader::fold);
    StreamTranslation::Frames frames;
    Fold fold;
    {
        std::unique_ptr<providers::SSEStream> stream = providers::StreamingService::shared().sseEvents(
            std::move(request.value()), resolution.model.provider);
        for (;;) {
            auto next = co_await stream->next();
            if (!next) co_return failed(next.error());
            if (!next.value()) break;
            const providers::SSEEvent& event = *next.value();
            if (event.data == "[DONE]") {
                // The upstream's end: the translation is told (an answer that ends with it is not
                // cut off), and what follows it is not read.
                translation.consume(event, frames);
                break;
            }
            // An error the upstream sent in place of the rest of its answer fails the attempt, as
            // any other failure of the stream does: what arrived before it is discarded.
            if (auto upstreamError = translation.consume(event, frames)) co_return failed(*upstreamError);
            fold.add(frames);
            frames.clear();
        }
        // Leaving the block drops the stream and with it the upstream reader.
    }
    if (auto failure = translation.finish(frames)) co_return failed(*failure);
    // A refused prompt is answered as the buffered attempt answers it: at once, not recorded.
    if (auto reason = translation.blockedReason())
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            core::ProviderID::gemini, "Gemini blocked the prompt (reason: " + *reason + ")"));
    fold.add(frames);
    if (auto thinking = translation.toolLoopThinking()) chatContext.rememberThinking(std::move(*thinking));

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
