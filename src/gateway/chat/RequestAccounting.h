#pragma once

#include "core/APIKeyRecord.h"
#include "core/RequestLogBody.h"
#include "core/TokenUsage.h"
#include "gateway/RequestRouter.h"

#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::core {
class UsageMeter;
class RequestLogStore;
}  // namespace velmo::core

namespace velmo::providers {
class ProviderError;
struct ChatCompletionRequest;
}  // namespace velmo::providers

namespace velmo::gateway {

// The accounting of chat-completions attempts, shared by the stream relay, the aggregated
// streaming attempt and the buffered attempt: each accounted outcome becomes one UsageRecord in the
// UsageMeter and then one RequestLogEntry in the RequestLogStore, with the same usage, cost,
// latency, streamed flag and status.
//
// Cheap to copy; the meter and the log serialise their own operations, so any thread may record.
class RequestAccounting {
public:
    // What an attempt knows from its start to its outcome. The references must outlive the call.
    struct Attempt {
        const RequestRouter::Resolution& resolution;
        const std::optional<core::APIKeyRecord>& localKey;
        std::chrono::steady_clock::time_point started;  // from core::Clock::current().monotonicNow()
        bool streamed = false;
        const core::RequestLogBody& requestPreview;  // the request body as the log shows it
    };

    // The four reads of an OpenAI usage object; a member that is missing, of another type or
    // negative gives the default.
    struct UsageReading {
        core::TokenUsage usage;
        bool estimated = false;

        // "prompt_tokens", "completion_tokens", "completion_tokens_details"."reasoning_tokens",
        // "x_velmo"."usage_estimated". Nothing, or a value that is not an object, reads as {}.
        static UsageReading from(const boost::json::value* usage);
    };

    RequestAccounting(std::shared_ptr<core::UsageMeter> usageMeter,
                      std::shared_ptr<core::RequestLogStore> requestLog);

    // A success: status 200, usage read from `usage`, cost from the model's prices (none without
    // pricing). `responseBody` is the log's response body; `upstreamTTFB` only for a relayed stream.
    void recordSuccess(const Attempt& attempt, const boost::json::value* usage,
                       core::RequestLogBody responseBody, std::optional<double> upstreamTTFB) const;
    // A failure: the error's OpenAI status and message, zero usage, no cost, empty response text.
    void recordFailure(const Attempt& attempt, const providers::ProviderError& error) const;
    // A whole answer that arrived complete but never reached its client (it left first): the
    // failure `error` is, with the usage the answer reports and its cost, since the provider
    // charged for it all the same; `usage` is read as for a success. No response text.
    void recordUndelivered(const Attempt& attempt, const providers::ProviderError& error,
                           const boost::json::value* usage) const;

    // Readable text of a JSON body for the log: core::RequestLogEntry::bodyText (pretty-printed
    // with sorted keys when it is a JSON object or array, at most its kBodyLimit bytes, cut at a
    // character boundary, valid UTF-8). Never fails.
    static std::string prettyJSON(std::string_view body);
    // The same for a body already parsed as a JSON object.
    static std::string prettyJSON(const boost::json::object& body);
    // The log's text of an answer sent as `body`, the serialised `answer`: kept as bytes when the
    // log can keep them, else made now from `answer` (the bytes are not parsed again).
    static core::RequestLogBody answerPreview(std::string_view body, const boost::json::object& answer);

    // Usage estimated at a quarter of the characters (user-perceived characters, at least one token
    // each) of the prompt messages joined with line feeds and of `outputText`, marked
    // "x_velmo": {"usage_estimated": true}.
    static boost::json::object estimatedUsage(const providers::ChatCompletionRequest& chat,
                                              std::string_view outputText);

    // choices[0].message.content of a chat.completion object when it is a string, else "".
    static std::string responseText(const boost::json::object& completion);

    // The meter the records go to, which also counts the open streams.
    const std::shared_ptr<core::UsageMeter>& usageMeter() const { return m_usageMeter; }

private:
    std::shared_ptr<core::UsageMeter> m_usageMeter;
    std::shared_ptr<core::RequestLogStore> m_requestLog;
};

}  // namespace velmo::gateway
