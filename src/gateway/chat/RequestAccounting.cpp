/*
 * Turns each chat-completion attempt's outcome into one usage record for the meter and one
 * request-log entry, both built by a shared write step from an Attempt and an Outcome. Success,
 * failure and undelivered answers differ only in how the Outcome is filled: failed() takes the
 * error's wire status and message, and charge() reads an OpenAI usage object and prices it at the
 * model's rates. Static helpers shape log bodies, estimate usage from character counts when the
 * upstream reports none, and pull the answer text out of a completion object.
 */
#include "gateway/chat/RequestAccounting.h"

#include "core/RequestLogEntry.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "core/UsageRecord.h"
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/text/UTF8.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <utility>

namespace velmo::gateway {

namespace json = core::json;

namespace {

// Floors the quarter of a character count at one token: 10 characters give 2 and 8 give 2, while
// 3, 1 and even 0 characters give 1, since only counts above 3 are divided.
std::int64_t quarterAtLeastOne(std::size_t characters) {
    return characters > 3 ? static_cast<std::int64_t>(characters / 4) : 1;
}

// A whole, non-negative count; anything else reads as absent.
std::optional<std::int64_t> countMember(const boost::json::object& o, std::string_view key) {
    // A negative count is treated like a missing one, so callers fall back to their default
    // instead of carrying a negative token total into the record.
    const auto n = json::intMember(o, key);
    if (n && *n >= 0) return n;
    return std::nullopt;
}

}  // namespace

// Input and output tokens default to 0. Reasoning tokens are only assigned when the details object
// exists. The estimated flag comes only from the x_velmo extension, which is the marker
// estimatedUsage below writes.
RequestAccounting::UsageReading RequestAccounting::UsageReading::from(const boost::json::value* usage) {
    UsageReading r;
    // A null pointer and a value that is not an object both end here with the default reading.
    const auto* u = usage ? usage->if_object() : nullptr;
    if (!u) return r;
    r.usage.inputTokens = countMember(*u, "prompt_tokens").value_or(0);
    r.usage.outputTokens = countMember(*u, "completion_tokens").value_or(0);
    if (const auto* details = json::objectMember(*u, "completion_tokens_details"))
        r.usage.reasoningTokens = countMember(*details, "reasoning_tokens");
    if (const auto* ext = json::objectMember(*u, "x_velmo"))
        r.estimated = json::boolMember(*ext, "usage_estimated").value_or(false);
    return r;
}

RequestAccounting::RequestAccounting(std::shared_ptr<core::UsageMeter> usageMeter,
                                     std::shared_ptr<core::RequestLogStore> requestLog)
    : m_usageMeter(std::move(usageMeter)), m_requestLog(std::move(requestLog)) {}

namespace {

// The parts of a record that vary by outcome. Unless a step changes them, an outcome is status 200
// with default usage, no cost, no upstream TTFB and no error message.
struct Outcome {
    int status = 200;
    core::TokenUsage usage;
    bool estimated = false;
    std::optional<double> cost;
    std::optional<double> ttfb;
    std::optional<std::string> errorMessage;
    core::RequestLogBody responseBody;
};

// Fills the usage record first and hands it to the meter, then fills the log entry and appends it.
// Both share one latency computed once, but each gets its own UUID and its own timestamp. A null
// meter or log is skipped. The method and path are fixed to the chat-completions endpoint.
void write(core::UsageMeter* meter, core::RequestLogStore* log, const RequestAccounting::Attempt& a,
           Outcome o) {
    const double latency = core::secondsSince(a.started);
    const core::AIModel& model = a.resolution.model;
    std::optional<std::string> keyName;
    if (a.localKey) keyName = a.localKey->name;

    core::UsageRecord record;
    record.id = core::makeUUID();
    record.date = core::Clock::current().now();
    record.namespacedModelID = a.resolution.namespacedID;
    record.provider = model.provider;
    record.localKeyName = keyName;
    record.usage = o.usage;
    record.usageEstimated = o.estimated;
    record.estimatedCost = o.cost;
    record.latency = latency;
    record.streamed = a.streamed;
    record.status = o.status;
    if (meter) meter->record(std::move(record));

    core::RequestLogEntry entry;
    entry.id = core::makeUUID();
    entry.date = core::Clock::current().now();
    entry.method = "POST";
    entry.path = "/v1/chat/completions";
    entry.namespacedModelID = a.resolution.namespacedID;
    entry.provider = model.provider;
    entry.status = o.status;
    entry.streamed = a.streamed;
    entry.latency = latency;
    entry.upstreamTTFB = o.ttfb;
    entry.usage = o.usage;
    entry.usageEstimated = o.estimated;
    entry.estimatedCost = o.cost;
    // keyName is moved only here, after the usage record has already taken its copy above.
    entry.localKeyName = std::move(keyName);
    entry.errorMessage = std::move(o.errorMessage);
    entry.requestBody = a.requestPreview;
    entry.responseBody = std::move(o.responseBody);
    if (log) log->append(std::move(entry));
}

// What a failure records: the error's OpenAI status and message.
Outcome failed(const providers::ProviderError& error) {
    // Usage and cost stay at their defaults, so a plain failure records no charge.
    auto wire = error.openAIWire();
    Outcome o;
    o.status = wire.status;
    o.errorMessage = std::move(wire.message);
    return o;
}

// What an answer the provider charged for records: the usage `usage` reports and its cost at the
// model's prices.
void charge(Outcome& o, const RequestAccounting::Attempt& attempt, const boost::json::value* usage) {
    const RequestAccounting::UsageReading reading = RequestAccounting::UsageReading::from(usage);
    o.usage = reading.usage;
    o.estimated = reading.estimated;
    // The cost is computed from the reading's usage, so a gateway estimate is priced the same way
    // as counts the provider reported.
    o.cost = attempt.resolution.model.estimatedCost(reading.usage);
}

}  // namespace

void RequestAccounting::recordSuccess(const Attempt& attempt, const boost::json::value* usage,
                                      core::RequestLogBody responseBody,
                                      std::optional<double> upstreamTTFB) const {
    // The status is left at the Outcome default of 200.
    Outcome o;
    charge(o, attempt, usage);
    o.ttfb = upstreamTTFB;
    o.responseBody = std::move(responseBody);
    write(m_usageMeter.get(), m_requestLog.get(), attempt, std::move(o));
}

void RequestAccounting::recordFailure(const Attempt& attempt, const providers::ProviderError& error) const {
    write(m_usageMeter.get(), m_requestLog.get(), attempt, failed(error));
}

void RequestAccounting::recordUndelivered(const Attempt& attempt, const providers::ProviderError& error,
                                          const boost::json::value* usage) const {
    // Starts from the failure's status and message; charge then overwrites only usage, the
    // estimated flag and cost, so the error status stays while the tokens are still counted and
    // priced.
    Outcome o = failed(error);
    charge(o, attempt, usage);
    write(m_usageMeter.get(), m_requestLog.get(), attempt, std::move(o));
}

std::string RequestAccounting::prettyJSON(std::string_view body) {
    return core::RequestLogEntry::bodyText(body);
}

std::string RequestAccounting::prettyJSON(const boost::json::object& body) {
    return core::RequestLogEntry::parsedBodyText(body);
}

core::RequestLogBody RequestAccounting::answerPreview(std::string_view body,
                                                      const boost::json::object& answer) {
    // A body within kDeferLimit is kept as its bytes. A larger one is rendered now from the
    // already parsed object.
    if (body.size() <= core::RequestLogBody::kDeferLimit) return core::RequestLogBody::ofBytes(body);
    return core::RequestLogBody::plain(prettyJSON(answer));
}

boost::json::object RequestAccounting::estimatedUsage(const providers::ChatCompletionRequest& chat,
                                                      std::string_view outputText) {
    std::string prompt;
    for (std::size_t i = 0; i < chat.messages.size(); ++i) {
        // Messages are separated by a line feed, with none before the first. For example, "Hi" and
        // "Hello there" join to 14 characters (2 + 1 + 11), which gives 3 prompt tokens.
        if (i > 0) prompt.push_back('\n');
        prompt += chat.messages[i].flattenedText();
    }
    const std::int64_t promptTokens = quarterAtLeastOne(core::text::countCharacters(prompt));
    const std::int64_t completionTokens = quarterAtLeastOne(core::text::countCharacters(outputText));
    boost::json::object usage;
    usage["prompt_tokens"] = promptTokens;
    usage["completion_tokens"] = completionTokens;
    usage["total_tokens"] = promptTokens + completionTokens;
    // This is the marker UsageReading::from reads back as estimated.
    usage["x_velmo"] = boost::json::object{{"usage_estimated", true}};
    return usage;
}

// Only the first choice is read. Each missing or mistyped step returns an empty string instead of
// failing.
std::string RequestAccounting::responseText(const boost::json::object& completion) {
    const auto* choices = json::arrayMember(completion, "choices");
    if (!choices || choices->empty()) return {};
    const auto* first = choices->front().if_object();
    if (!first) return {};
    const auto* message = json::objectMember(*first, "message");
    if (!message) return {};
    return std::string(json::stringMember(*message, "content").value_or(""));
}

}  // namespace velmo::gateway
