#include "gateway/chat/AggregatedStreamingAttempt.h"

#include "core/json/Json.h"
#include "core/text/ByteSize.h"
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

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using providers::ChunkEmitter;
using providers::ProviderError;
using providers::RouteResult;

namespace {

// What a tool call takes beside its text, counted against the bound of a folded answer.
constexpr std::size_t kToolCallBytes = 128;

// One tool call of the folded message, its text appended in place as chunks add to it.
struct ToolCall {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;
    std::optional<bj::object> extraContent;
};

// One chat.completion message folded from the chunks of a stream, in arrival order. It never holds
// more than `limit` bytes of text (content, reasoning, tool calls): what would pass it marks the
// fold too large and is not added.
struct Fold {
    explicit Fold(std::size_t most) : limit(most) {}

    std::size_t limit;
    std::string text;
    std::string reasoning;
    std::string finishReason = "stop";
    std::optional<bj::object> usage;
    std::map<std::int64_t, ToolCall> toolCalls;  // ascending index
    std::size_t held = 0;
    bool tooLarge = false;

    // The frames of StreamTranslation, each the JSON text of one chunk.
    void add(const StreamTranslation::Frames& frames) {
        for (const std::string& frame : frames) {
            if (tooLarge) return;
            auto v = json::parse(frame);
            if (v && v->is_object()) add(v->as_object());
        }
    }

    void add(const StreamTranslation::Chunks& chunks) {
        for (const bj::object& chunk : chunks) {
            if (tooLarge) return;
            add(chunk);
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
            if (auto content = json::stringMember(*delta, "content")) append(text, *content);
            if (auto r = json::stringMember(*delta, "reasoning_content")) append(reasoning, *r);
            if (const auto* calls = json::objectArrayMember(*delta, "tool_calls"))
                for (const bj::value& call : *calls) addToolCall(call.as_object());
        }
    }

    // Whether `n` more bytes fit within the bound; when they do not, the fold is too large.
    bool room(std::size_t n) {
        if (tooLarge || n > limit - held) {
            tooLarge = true;
            return false;
        }
        held += n;
        return true;
    }

    void append(std::string& to, std::string_view piece) {
        if (room(piece.size())) to += piece;
    }

    void replace(std::string& to, std::string_view value) {
        if (room(value.size())) to.assign(value);
    }

    void addToolCall(const bj::object& call) {
        const std::int64_t index = json::intMember(call, "index").value_or(0);
        auto it = toolCalls.find(index);
        if (it == toolCalls.end()) {
            if (!room(kToolCallBytes)) return;
            it = toolCalls.try_emplace(index).first;
        }
        ToolCall& entry = it->second;
        if (auto id = json::stringMember(call, "id")) {
            if (!entry.id) entry.id.emplace();
            replace(*entry.id, *id);
        }
        // A provider's own member of the call (Gemini's thought signature) stays with it.
        if (const auto* extra = json::objectMember(call, "extra_content")) {
            if (room(json::write(*extra, json::Style::compact).size())) entry.extraContent = *extra;
        }
        if (const auto* fn = json::objectMember(call, "function")) {
            if (auto name = json::stringMember(*fn, "name"); name && !name->empty())
                replace(entry.name, *name);
            if (auto arguments = json::stringMember(*fn, "arguments")) append(entry.arguments, *arguments);
        }
    }

    // The message, made from what the fold holds, which it gives up as it goes.
    bj::object message() {
        bj::object m;
        m["role"] = "assistant";
        m["content"] = take(text);
        if (!reasoning.empty()) m["reasoning_content"] = take(reasoning);
        if (!toolCalls.empty()) {
            bj::array calls;
            calls.reserve(toolCalls.size());
            for (auto& [index, call] : toolCalls) {
                bj::object entry;
                entry["type"] = "function";
                bj::object function;
                function["name"] = take(call.name);
                function["arguments"] = take(call.arguments);
                entry["function"] = std::move(function);
                if (call.id) entry["id"] = *call.id;
                if (call.extraContent) entry["extra_content"] = std::move(*call.extraContent);
                calls.push_back(std::move(entry));
            }
            toolCalls.clear();
            m["tool_calls"] = std::move(calls);
            if (finishReason == "stop") finishReason = "tool_calls";
        }
        return m;
    }

    // A JSON string of `s`, whose own room is given back at once.
    static bj::string take(std::string& s) {
        bj::string out(s);
        std::string().swap(s);
        return out;
    }
};

// The failure of an answer past `limit`, worded as the transport words a whole answer's.
ProviderError tooLargeAnswer(core::ProviderID provider, std::size_t limit) {
    return ProviderError::invalidResponse(provider,
                                          "an answer larger than " + core::text::byteSizeText(limit));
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
    StreamTranslation::Chunks chunks;
    Fold fold(chatContext.foldedAnswerBytes);
    {
        std::unique_ptr<providers::SSEStream> stream = providers::StreamingService::shared().sseEvents(
            std::move(request.value()), resolution.model.provider);
        for (;;) {
            auto next = co_await stream->next();
            if (!next) co_return failed(next.error());
            if (!next.value()) break;
            // An error the upstream sent in place of the rest of its answer fails the attempt, as
            // any other failure of the stream does: what arrived before it is discarded.
            if (auto upstreamError = translation.consume(*next.value(), frames, chunks))
                co_return failed(*upstreamError);
            fold.add(frames);
            fold.add(chunks);
            frames.clear();
            chunks.clear();
            // Past its bound the answer is refused as the transport refuses a whole one that
            // large; leaving here drops the stream, which ends the transfer.
            if (fold.tooLarge) co_return failed(tooLargeAnswer(resolution.model.provider, fold.limit));
            // The answer's own end: what follows it is not read, and whatever the connection does
            // next (a close, a reset, nothing at all) is no part of the answer.
            if (translation.ended()) break;
        }
        // Leaving the block drops the stream and with it the upstream reader.
    }
    if (auto failure = translation.finish(frames)) co_return failed(*failure);
    // A refused prompt is answered as the buffered attempt answers it: at once, not recorded.
    if (auto reason = translation.blockedReason())
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            core::ProviderID::gemini, "Gemini blocked the prompt (reason: " + *reason + ")"));
    fold.add(frames);
    if (fold.tooLarge) co_return failed(tooLargeAnswer(resolution.model.provider, fold.limit));
    if (auto thinking = translation.toolLoopThinking()) chatContext.rememberThinking(std::move(*thinking));

    bj::object usage = fold.usage ? std::move(*fold.usage)
                                  : RequestAccounting::estimatedUsage(chat, fold.text + fold.reasoning);
    // The answer's text is about what the fold held (a few escapes more): room for it is taken once.
    const std::size_t roomForBody = fold.held + fold.held / 8 + 1024;
    bj::object message = fold.message();

    const ChunkEmitter answerEmitter(resolution.namespacedID);
    const bj::object completion =
        answerEmitter.completion(std::move(message), fold.finishReason, std::move(usage));
    std::string body = ChunkEmitter::serialize(completion, roomForBody);
    core::RequestLogBody responsePreview = RequestAccounting::answerPreview(body, completion);
    const bj::value* answeredUsage = completion.if_contains("usage");
    accounting.recordSuccess(accounted, answeredUsage, std::move(responsePreview), std::nullopt);
    co_return AttemptOutcome::success(RouteResult::complete(
        providers::HTTPStatus{}, {{"Content-Type", "application/json"}}, std::move(body)));
}

}  // namespace velmo::gateway
