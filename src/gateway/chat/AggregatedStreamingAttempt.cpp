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

#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/memory_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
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

// What the allocator takes beside each block it hands out: its header and its rounding.
constexpr std::size_t kBlockOverhead = 16;
// The longest text a std::string holds in its own buffer, without a block of its own.
constexpr std::size_t kSmallString = std::string().capacity();
// The most of a block's unused tail that is counted: past a page it is address space the allocator
// has not touched yet.
constexpr std::size_t kPage = 4096;

// The memory of what a fold keeps as JSON (the provider members of tool calls, the usage): every
// block it hands out is counted with the allocator's overhead, and given back when it is freed, so
// a replaced object costs only what the new one takes beyond it.
class CountedStorage final : public bj::memory_resource {
public:
    std::size_t held() const { return m_held; }

private:
    // As the default storage, from the global heap (no JSON block needs more than its alignment).
    void* do_allocate(std::size_t n, std::size_t) override {
        void* p = ::operator new(n);
        m_held += n + kBlockOverhead;
        return p;
    }

    void do_deallocate(void* p, std::size_t n, std::size_t) override {
        ::operator delete(p);
        m_held -= n + kBlockOverhead;
    }

    bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t m_held = 0;
};

// One tool call of the folded message, its text appended in place as chunks add to it.
struct ToolCall {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;
    std::optional<bj::object> extraContent;  // in the fold's CountedStorage
};

// What a tool call takes apart from its texts and its provider member, at the larger of its two
// forms. Folded, it is a node of the fold's map: its links, its index and its ToolCall. Answered,
// it is a slot of the "tool_calls" array, the tables of its object and of its "function" object
// (a header and the members each), a block for each key, and its JSON text apart from the values.
// The map gives each node back as its answered form is made, so the answer's frame replaces the
// fold's rather than adding to it.
constexpr std::size_t kFoldedToolCall =
    4 * sizeof(void*) + sizeof(std::int64_t) + sizeof(ToolCall) + kBlockOverhead;
constexpr std::size_t kToolCallText =
    sizeof(R"({"type":"function","function":{"name":"","arguments":""},"id":"","extra_content":},)");
constexpr std::size_t kAnsweredToolCall = sizeof(bj::value) +
                                          (16 + 4 * sizeof(bj::key_value_pair) + kBlockOverhead) +
                                          (16 + 2 * sizeof(bj::key_value_pair) + kBlockOverhead) +
                                          6 * (sizeof("extra_content") + kBlockOverhead) + kToolCallText;
constexpr std::size_t kToolCallBytes = std::max(kFoldedToolCall, kAnsweredToolCall);

// One chat.completion message folded from the chunks of a stream, in arrival order. What it holds
// is counted at what it takes: the text of the content and the reasoning, and each tool call with
// its texts and provider member as above. It never holds more than `limit` bytes: what would pass
// it marks the fold too large and is not kept.
struct Fold {
    explicit Fold(std::size_t most) : limit(most) {}

    std::size_t limit;
    CountedStorage storage;  // before everything kept in it
    std::string text;
    std::string reasoning;
    std::string finishReason = "stop";
    std::optional<bj::object> usage;             // in `storage`
    std::map<std::int64_t, ToolCall> toolCalls;  // ascending index
    std::size_t held = 0;                        // apart from `storage`
    std::size_t answerBytes = 0;                 // set by message()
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
        if (const auto* u = json::objectMember(chunk, "usage")) keep(usage, *u);
        const auto* choices = json::objectArrayMember(chunk, "choices");
        if (!choices) return;
        // Every choice folds into the one message; its own "index" is not looked at.
        for (const bj::value& element : *choices) {
            if (tooLarge) return;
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

    // What the fold holds in all.
    std::size_t total() const { return held + storage.held(); }

    // Whether `n` more bytes fit within the bound; when they do not, the fold is too large.
    bool room(std::size_t n) {
        if (tooLarge || n > limit - std::min(limit, total())) {
            tooLarge = true;
            return false;
        }
        held += n;
        return true;
    }

    void append(std::string& to, std::string_view piece) {
        if (room(piece.size())) to += piece;
    }

    // What a tool call's text of `size` bytes in a string of `capacity` takes: its bytes and, once
    // they outgrow the string's own buffer, its block's unused tail (up to a page) and the
    // allocator's overhead.
    static std::size_t cost(std::size_t size, std::size_t capacity) {
        if (capacity <= kSmallString) return size;
        return size + std::min(capacity - size, kPage) + 1 + kBlockOverhead;
    }

    static std::size_t cost(const std::string& s) { return cost(s.size(), s.capacity()); }

    // Appends to a tool call's text. A piece that does not fit its block gets a block twice as
    // large (as the string itself would take), counted before it is made.
    void appendToCall(std::string& to, std::string_view piece) {
        if (tooLarge || piece.empty()) return;
        const std::size_t size = to.size() + piece.size();
        const std::size_t capacity = size > to.capacity() ? std::max(size, 2 * to.capacity()) : to.capacity();
        const std::size_t before = cost(to);
        if (!room(cost(size, capacity) - before)) return;
        if (capacity > to.capacity()) to.reserve(capacity);
        to += piece;
        held = held - cost(size, capacity) + cost(to);  // as the string really grew
    }

    // Replaces a tool call's text with `value`, in a block of its own size: only what it takes
    // beyond the old is counted, and what it takes less is given back. The same value again
    // changes nothing.
    void replaceInCall(std::string& to, std::string_view value) {
        if (tooLarge || to == value) return;
        std::string next(value);
        const std::size_t before = cost(to);
        const std::size_t after = cost(next);
        if (after > before && !room(after - before)) return;
        if (after < before) held -= before - after;
        to.swap(next);
    }

    // Keeps a copy of `value` in `to`, in the fold's storage, in place of what `to` held: only
    // what it takes beyond the old one is counted, and the same value again changes nothing. Past
    // the bound the fold is too large.
    void keep(std::optional<bj::object>& to, const bj::object& value) {
        if (tooLarge || (to && *to == value)) return;
        bj::object copy(value, bj::storage_ptr(&storage));
        to.reset();
        if (total() > limit) {
            tooLarge = true;
            return;
        }
        to = std::move(copy);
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
            replaceInCall(*entry.id, *id);
        }
        // A provider's own member of the call (Gemini's thought signature) stays with it.
        if (const auto* extra = json::objectMember(call, "extra_content")) keep(entry.extraContent, *extra);
        if (const auto* fn = json::objectMember(call, "function")) {
            if (auto name = json::stringMember(*fn, "name"); name && !name->empty())
                replaceInCall(entry.name, *name);
            if (auto arguments = json::stringMember(*fn, "arguments"))
                appendToCall(entry.arguments, *arguments);
        }
    }

    // The usage the upstream sent last, if any, moved to the default storage.
    std::optional<bj::object> takeUsage() {
        if (!usage) return std::nullopt;
        bj::object out(*usage, bj::storage_ptr());
        usage.reset();
        return out;
    }

    // The message, made from what the fold holds, which it gives up as it goes: each tool call's
    // node is given back once its answered form is made. `answerBytes` is then about the length of
    // the message's JSON text (a few escapes aside).
    bj::object message() {
        answerBytes = text.size() + reasoning.size() + storage.held();
        bj::object m;
        m["role"] = "assistant";
        m["content"] = take(text);
        if (!reasoning.empty()) m["reasoning_content"] = take(reasoning);
        if (!toolCalls.empty()) {
            bj::array calls;
            calls.reserve(toolCalls.size());
            for (auto it = toolCalls.begin(); it != toolCalls.end(); it = toolCalls.erase(it)) {
                ToolCall& call = it->second;
                answerBytes += kToolCallText + call.name.size() + call.arguments.size() +
                               (call.id ? call.id->size() : 0);
                bj::object function(2);
                function.emplace("name", take(call.name));
                function.emplace("arguments", take(call.arguments));
                bj::object& entry =
                    calls.emplace_back(bj::object(2 + (call.id ? 1 : 0) + (call.extraContent ? 1 : 0)))
                        .get_object();
                entry.emplace("type", "function");
                entry.emplace("function", std::move(function));
                if (call.id) entry.emplace("id", take(*call.id));
                if (call.extraContent) entry.emplace("extra_content", std::move(*call.extraContent));
            }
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
            if (translation.ended()) {
                const asio::any_io_executor executor = co_await asio::this_coro::executor;
                providers::SSEStream::release(std::move(stream), executor);
                break;
            }
        }
        // Leaving the block drops the stream (if it is still held) and with it the upstream reader.
    }
    if (auto failure = translation.finish(frames)) co_return failed(*failure);
    // A refused prompt is answered as the buffered attempt answers it: at once, not recorded.
    if (auto reason = translation.blockedReason())
        co_return AttemptOutcome::failure(ProviderError::badRequest(
            core::ProviderID::gemini, "Gemini blocked the prompt (reason: " + *reason + ")"));
    fold.add(frames);
    if (fold.tooLarge) co_return failed(tooLargeAnswer(resolution.model.provider, fold.limit));
    if (auto thinking = translation.toolLoopThinking()) chatContext.rememberThinking(std::move(*thinking));

    std::optional<bj::object> upstreamUsage = fold.takeUsage();
    bj::object usage = upstreamUsage ? std::move(*upstreamUsage)
                                     : RequestAccounting::estimatedUsage(chat, fold.text + fold.reasoning);
    bj::object message = fold.message();
    // Room for the answer's text (the message's, a few escapes more, and the rest) is taken once.
    const std::size_t roomForBody = fold.answerBytes + fold.answerBytes / 8 + 1024;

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
