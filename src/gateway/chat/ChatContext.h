#pragma once

#include "core/ProviderID.h"
#include "core/Result.h"
#include "core/SecureKeyStore.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/RequestAccounting.h"
#include "gateway/chat/RetryPolicy.h"
#include "gateway/chat/RetryTiming.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/anthropic/ThinkingBlockCache.h"

#include "providers/transport/UpstreamCall.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmo::core {
struct AIModel;
}

namespace velmo::providers {
struct ChatCompletionRequest;
}

namespace velmo::gateway {

struct AttemptTarget;

// What every part of the chat pipeline reads: the routing tables, the key lookup, the accounting,
// the retry policy with its timing, and the thinking cache of tool loops. Built once per server
// start and never changed afterwards; the route shares it with each stream answer it commits, so
// a stream outlives neither its router nor its accounting. The only mutable state it reaches is
// inside the UsageMeter, the RequestLogStore and the ThinkingBlockCache (each with its own lock)
// and the vault file read by `providerKey`.
struct ChatContext {
    // The upstream key of a provider, none when no key is stored for it, or the error of a vault
    // that could not be read (answered as such, never as a missing key). Reads the vault afresh on
    // every call, so a key saved while the server runs is used from the next attempt on; callable
    // from any thread.
    using ProviderKeyAnswer = Result<std::optional<std::string>, core::SecureKeyStore::VaultError>;
    using ProviderKeyLookup = std::function<ProviderKeyAnswer(core::ProviderID)>;

    RequestRouter router;
    ProviderKeyLookup providerKey;
    // Every attempt strategy writes its outcome through it (usage record, then log entry).
    RequestAccounting accounting;
    RetryPolicy retryPolicy;
    // The random source and the sleep behind the streaming attempt's retry waits (empty: the real
    // ones). Not part of the route's configuration; tests replace them to run without delay.
    RetryTiming retryTiming{};
    // The most text (content, reasoning, tool calls) a whole answer folded from a stream may hold:
    // as much as the body of a whole answer may (StreamingService's answer limits). Past it the
    // answer is refused as invalid. Not part of the route's configuration; tests lower it.
    std::size_t foldedAnswerBytes = 64u * 1024 * 1024;
    // The thinking blocks of recent Anthropic answers that made tool calls, put back in front of
    // those calls when the client's next request of the loop returns them. Bounded and expiring.
    std::shared_ptr<providers::ThinkingBlockCache> thinkingBlocks =
        std::make_shared<providers::ThinkingBlockCache>();

    // The upstream body for the model's provider family; `stream` sets the body's stream flag
    // where the family carries one in the body. Anthropic bodies get back the kept thinking of
    // earlier answers whose tool calls they carry.
    boost::json::object upstreamBody(const providers::ChatCompletionRequest& chat, const core::AIModel& model,
                                     bool stream) const;

    // The target's upstream request (`urlRequest` of `upstreamBody`, written; an OpenAI-compatible
    // body is written without copying its messages), or the CallError as a ProviderError. For a
    // large request body it is built on the offload pool: its copy and its text would otherwise
    // hold every other connection of the worker meanwhile. A client that went away while it was
    // built gets `cancelled`, so that no upstream request is sent for it.
    boost::asio::awaitable<Result<providers::UpstreamRequest, providers::ProviderError>> upstreamRequest(
        const AttemptTarget& target, bool stream) const;
    // Keeps what an Anthropic answer leaves for the next request of its tool loop.
    void rememberThinking(providers::AnthropicResponseTranslator::ToolLoopThinking thinking) const;
};

}  // namespace velmo::gateway
