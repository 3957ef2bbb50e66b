#pragma once

#include "core/APIKeyRecord.h"
#include "core/ProviderID.h"
#include "gateway/RequestAccounting.h"
#include "gateway/RequestRouter.h"
#include "gateway/RetryPolicy.h"
#include "providers/ProviderError.h"
#include "providers/RouteResult.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::core {
class UsageMeter;
class RequestLogStore;
}  // namespace velmo::core

namespace velmo::gateway {

struct RouteRequest;

// The value that answers POST /v1/chat/completions. Built once per server start by the route table
// and never changed: it is shared by every connection of that run and copied freely (the router's
// tables, the key lookup and the two bookkeeping objects are shared, not duplicated). The only
// mutable state it reaches is inside the UsageMeter and RequestLogStore (each with its own lock)
// and the vault file read by `providerKey`.
struct ChatCompletionsRoute {
    // The upstream key of a provider, or none. Reads the vault afresh on every call, so a key saved
    // while the server runs is used from the next attempt on; callable from any thread.
    using ProviderKeyLookup = std::function<std::optional<std::string>(core::ProviderID)>;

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
};

}  // namespace velmo::gateway
