#pragma once

#include "core/APIKeyRecord.h"
#include "core/ProviderID.h"
#include "core/RequestLogBody.h"
#include "core/Result.h"
#include "core/SecureKeyStore.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/RequestAccounting.h"
#include "gateway/chat/RetryPolicy.h"
#include "gateway/chat/RetryTiming.h"
#include "providers/ProviderError.h"
#include "providers/anthropic/AnthropicTranslator.h"
#include "providers/anthropic/ThinkingBlockCache.h"
#include "providers/http/RouteResult.h"
#include "providers/transport/SSEEvent.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo::core {
class UsageMeter;
class RequestLogStore;
}  // namespace velmo::core

namespace velmo::providers {
class SSEStream;
class UpstreamCall;
}  // namespace velmo::providers

namespace velmo::gateway {

struct RouteRequest;

// The value that answers POST /v1/chat/completions. Built once per server start by the route table
// and never changed: it is shared by every connection of that run and copied freely (the router's
// tables, the key lookup and the two bookkeeping objects are shared, not duplicated). The only
// mutable state it reaches is inside the UsageMeter and RequestLogStore (each with its own lock)
// and the vault file read by `providerKey`.
struct ChatCompletionsRoute {
    // The upstream key of a provider, none when no key is stored for it, or the error of a vault
    // that could not be read (answered as such, never as a missing key). Reads the vault afresh on
    // every call, so a key saved while the server runs is used from the next attempt on; callable
    // from any thread.
    using ProviderKeyAnswer = Result<std::optional<std::string>, core::SecureKeyStore::VaultError>;
    using ProviderKeyLookup = std::function<ProviderKeyAnswer(core::ProviderID)>;

    // The result of trying one target: the answer to give, or the upstream failure from which the
    // request handling decides whether the next target is tried.
    class AttemptOutcome {
    public:
        static AttemptOutcome success(providers::RouteResult result);
        static AttemptOutcome failure(providers::ProviderError error);

        bool isSuccess() const { return m_value.index() == 0; }
        providers::RouteResult& result() { return std::get<0>(m_value); }
        const providers::ProviderError& error() const { return std::get<1>(m_value); }

    private:
        explicit AttemptOutcome(std::variant<providers::RouteResult, providers::ProviderError> v)
            : m_value(std::move(v)) {}
        std::variant<providers::RouteResult, providers::ProviderError> m_value;
    };

    RequestRouter router;
    ProviderKeyLookup providerKey;
    std::shared_ptr<core::UsageMeter> usageMeter;
    std::shared_ptr<core::RequestLogStore> requestLog;
    RetryPolicy retryPolicy;
    // The random source and the sleep behind the streaming attempt's retry waits (empty: the real
    // ones). Not part of the route's configuration; tests replace them to run without delay.
    RetryTiming retryTiming{};
    // The thinking blocks of recent Anthropic answers that made tool calls, put back in front of
    // those calls when the client's next request of the loop returns them. Shared by the copies of
    // one route (one per server run); bounded and expiring.
    std::shared_ptr<providers::ThinkingBlockCache> thinkingBlocks =
        std::make_shared<providers::ThinkingBlockCache>();

    // The accounting every attempt strategy writes through (usage record, then log entry).
    RequestAccounting accounting() const { return RequestAccounting(usageMeter, requestLog); }

    // Readable, key-sorted text of a JSON body for the log, at most 20000 bytes.
    static std::string prettyJSON(std::string_view body) { return RequestAccounting::prettyJSON(body); }
    // A quarter of the characters of the prompt messages and of `outputText`, marked as estimated.
    static boost::json::object estimatedUsage(const providers::ChatCompletionRequest& chat,
                                              std::string_view outputText) {
        return RequestAccounting::estimatedUsage(chat, outputText);
    }
    // The first answer text of a chat.completion object, or "".
    static std::string responseText(const boost::json::object& completion) {
        return RequestAccounting::responseText(completion);
    }

    // ---- Request handling and attempt strategies -------------------------------------------------
    // Defined with the chat pipeline. `localKey` is the record authentication allowed, none when the
    // gateway is open. Never throws: every outcome is a RouteResult. The caller keeps `request`
    // alive until the returned awaitable completes.
    boost::asio::awaitable<providers::RouteResult> handle(const RouteRequest& request,
                                                          std::optional<core::APIKeyRecord> localKey) const;

    // The answer to the upstream failure that ended the request: its OpenAI wire form, with
    // "Retry-After" for a rate limit that carries a delay.
    static providers::RouteResult errorResponse(const providers::ProviderError& error);

    // The requested model followed by each entry of its fallback chain that resolves, in order.
    std::vector<RequestRouter::Resolution> targets(const RequestRouter::Resolution& requested) const;

    // Whether a model is called with streaming upstream even for a client that did not ask to
    // stream (its catalog row asks for it, or it is one of the few known to need it).
    static bool mustStreamUpstream(const core::AIModel& model);
    // The same for one request: also a Qwen request whose upstream body turns thinking on, which
    // the provider serves only as a stream.
    static bool mustStreamUpstream(const providers::ChatCompletionRequest& chat, const core::AIModel& model);

    // The upstream body for the model's provider family; `stream` sets the body's stream flag
    // where the family carries one in the body. Anthropic bodies get back the kept thinking of
    // earlier answers whose tool calls they carry.
    boost::json::object upstreamBody(const providers::ChatCompletionRequest& chat, const core::AIModel& model,
                                     bool stream) const;
    // Keeps what an Anthropic answer leaves for the next request of its tool loop.
    void rememberThinking(providers::AnthropicTranslator::ToolLoopThinking thinking) const;

    // One target: the refusals the model implies (tools, image input, remote images for Gemini,
    // image types Anthropic does not take), the provider key, then the strategy: streaming for a client that
    // asked to stream, else aggregated streaming or buffered. Refusals are failures, never thrown. The
    // references must stay valid until the awaitable completes; `chat` is shared with a stream answer.
    using SharedChat = std::shared_ptr<const providers::ChatCompletionRequest>;
    boost::asio::awaitable<AttemptOutcome> attempt(SharedChat chat,
                                                   const RequestRouter::Resolution& resolution,
                                                   const std::optional<core::APIKeyRecord>& localKey,
                                                   const core::RequestLogBody& requestPreview) const;
    // Retries failures before the first upstream event under `retryPolicy`; the first event (or
    // the end of an empty stream) commits the answer as a stream relayed by streamResult.
    boost::asio::awaitable<AttemptOutcome> streamingAttempt(SharedChat chat,
                                                            const RequestRouter::Resolution& resolution,
                                                            const providers::UpstreamCall& call,
                                                            const std::optional<core::APIKeyRecord>& localKey,
                                                            const core::RequestLogBody& requestPreview) const;
    // One upstream stream read to its end and folded into one chat.completion answer.
    boost::asio::awaitable<AttemptOutcome> aggregatedStreamingAttempt(
        SharedChat chat, const RequestRouter::Resolution& resolution, const providers::UpstreamCall& call,
        const std::optional<core::APIKeyRecord>& localKey, const core::RequestLogBody& requestPreview) const;
    // One whole upstream call (the transport repeats a 429 or 5xx answer) answered whole.
    boost::asio::awaitable<AttemptOutcome> bufferedAttempt(SharedChat chat,
                                                           const RequestRouter::Resolution& resolution,
                                                           const providers::UpstreamCall& call,
                                                           const std::optional<core::APIKeyRecord>& localKey,
                                                           const core::RequestLogBody& requestPreview) const;

    // The committed stream answer: status 200, no header fields of its own, and as body the relay
    // of the rest of `events` into OpenAI chunk frames closed by "data: [DONE]". The routine owns
    // `events`: when it ends in any way (the client gone included) the upstream transfer ends.
    providers::RouteResult streamResult(SharedChat chat, const RequestRouter::Resolution& resolution,
                                        const providers::UpstreamCall& call,
                                        std::optional<core::APIKeyRecord> localKey,
                                        std::unique_ptr<providers::SSEStream> events,
                                        std::optional<providers::SSEEvent> firstEvent,
                                        std::chrono::steady_clock::time_point started, double ttfb,
                                        core::RequestLogBody requestPreview) const;
};

}  // namespace velmo::gateway
