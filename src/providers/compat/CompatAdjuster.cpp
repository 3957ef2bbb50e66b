/*
 * Shapes an OpenAI-compatible chat body for one model. adjustMembers applies the rules common to
 * every provider and then the provider's own rule. It returns whether assistant messages must lose
 * their reasoning members. adjustRequest applies that result to its own copy of the messages,
 * while writeRequest writes the same result as text and copies only the assistant messages that
 * change. sendsUsageOption lists the providers that get "stream_options".
 */
#include "providers/compat/CompatAdjuster.h"

#include "core/AIModel.h"
#include "core/json/Json.h"

#include <algorithm>

namespace velmo::providers {

namespace json = core::json;
namespace bj = boost::json;

bool CompatAdjuster::sendsUsageOption(ProviderID p) {
    switch (p) {
        case ProviderID::openai:
        case ProviderID::xai:
        case ProviderID::mistral:
        case ProviderID::qwen:
        case ProviderID::deepseek:
        case ProviderID::kimi:
        case ProviderID::together:
        case ProviderID::deepinfra:
        case ProviderID::cerebras:
            return true;
        case ProviderID::anthropic:
        case ProviderID::gemini:
        case ProviderID::perplexity:
        case ProviderID::custom:
            return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

namespace {

// Runs after the common rules in adjustMembers, so it sees a body already filtered, such as one
// whose "reasoning_effort" was already removed for a non-reasoning model.
void applyProviderRule(bj::object& b, const core::AIModel& model) {
    const auto& support = model.parameterSupport;
    switch (model.provider) {
        case ProviderID::openai:
            // An effort the client already gave is kept; "none" is added only when tools are
            // present.
            if (model.id.starts_with("gpt-5.6") && b.contains("tools") && !b.contains("reasoning_effort"))
                b["reasoning_effort"] = "none";
            break;
        case ProviderID::xai:
            if (model.capabilities.reasoning) {
                b.erase("presence_penalty");
                b.erase("frequency_penalty");
                b.erase("stop");
            }
            break;
        case ProviderID::mistral: {
            // The value is copied before the erase because the erase invalidates `seed`.
            if (auto* seed = b.if_contains("seed")) {
                bj::value v = *seed;
                b.erase("seed");
                b["random_seed"] = std::move(v);
            }
            b.erase("logit_bias");
            b.erase("user");
            b.erase("logprobs");
            // With effort support, "low" becomes "high" and "none" stays. Without it, any effort
            // value, "none" included, is removed and sets "prompt_mode" to "reasoning" unless the
            // client already sent one.
            if (auto effort = json::stringMember(b, "reasoning_effort")) {
                if (support.reasoningEffort) {
                    b["reasoning_effort"] = *effort == "none" ? "none" : "high";
                } else {
                    b.erase("reasoning_effort");
                    if (!b.contains("prompt_mode")) b["prompt_mode"] = "reasoning";
                }
            }
            break;
        }
        case ProviderID::qwen:
            b.erase("logit_bias");
            // "enable_thinking" becomes true exactly when an effort was sent, and the effort is
            // then removed. If the client already sent "enable_thinking", both members stay as
            // they are.
            if (support.thinkingToggle && !b.contains("enable_thinking")) {
                b["enable_thinking"] = b.contains("reasoning_effort");
                b.erase("reasoning_effort");
            }
            break;
        case ProviderID::deepseek:
            b.erase("logprobs");
            b.erase("top_logprobs");
            break;
        case ProviderID::kimi:
            // A numeric temperature is clamped to [0, 1], so 1.5 is sent as 1.0; a non-numeric one
            // is left unchanged.
            if (auto t = json::numberMember(b, "temperature")) b["temperature"] = std::clamp(*t, 0.0, 1.0);
            break;
        case ProviderID::deepinfra:
            b.erase("logit_bias");
            break;
        case ProviderID::anthropic:
        case ProviderID::gemini:
        case ProviderID::perplexity:
        case ProviderID::together:
        case ProviderID::cerebras:
        case ProviderID::custom:
            break;
    }
}

}  // namespace

namespace {

// Everything adjustRequest does to the members of the body but the messages; whether the
// assistant messages lose their earlier reasoning.
bool adjustMembers(bj::object& b, const core::AIModel& model, bool stream) {
    const auto& support = model.parameterSupport;
    const ProviderID provider = model.provider;

    // The client's "model" is always replaced by the provider's own id.
    b["model"] = model.id;

    // Output-token limit: only an integer value is kept, under the name the model takes.
    std::optional<std::int64_t> limit = json::intMember(b, "max_completion_tokens");
    if (!limit) limit = json::intMember(b, "max_tokens");
    // "max_completion_tokens" wins over "max_tokens". For example, {"max_tokens": 100} on a model
    // that uses max_completion_tokens becomes {"max_completion_tokens": 100}. A non-integer limit
    // such as 100.5 is dropped.
    b.erase("max_completion_tokens");
    b.erase("max_tokens");
    if (limit) b[support.usesMaxCompletionTokens ? "max_completion_tokens" : "max_tokens"] = *limit;

    b["stream"] = stream;
    // Any client "stream_options" is discarded, and it is added back only when streaming to a
    // provider listed in sendsUsageOption.
    b.erase("stream_options");
    if (stream && CompatAdjuster::sendsUsageOption(provider))
        b["stream_options"] = bj::object{{"include_usage", true}};

    if (!support.temperature) b.erase("temperature");
    if (!support.topP) b.erase("top_p");
    if (!support.frequencyPenalty) b.erase("frequency_penalty");
    if (!support.presencePenalty) b.erase("presence_penalty");

    // Mistral and Qwen translate a reasoning effort into their own members below.
    if (!model.capabilities.reasoning) b.erase("reasoning_effort");
    if (!support.reasoningEffort && provider != ProviderID::mistral && provider != ProviderID::qwen)
        b.erase("reasoning_effort");

    // DeepSeek requires the earlier reasoning of assistant turns back when tools are in play.
    if (provider == ProviderID::deepseek && b.contains("tools")) {
        // Returning here skips applyProviderRule. DeepSeek's own rule only erases these same two
        // members, so the result is the same, but the assistant messages keep their reasoning.
        b.erase("logprobs");
        b.erase("top_logprobs");
        return false;
    }
    applyProviderRule(b, model);
    // true tells the caller to strip "reasoning_content" and "reasoning_details" from every
    // assistant message.
    return true;
}

bool isAssistant(const bj::object& message) {
    return json::stringMember(message, "role") == "assistant";
}

void dropReasoning(bj::object& message) {
    message.erase("reasoning_content");
    message.erase("reasoning_details");
}

}  // namespace

bj::object CompatAdjuster::adjustRequest(bj::object b, const core::AIModel& model, bool stream) {
    // Messages are walked only when objectArrayMember finds them, which is what makes the
    // get_object calls below valid.
    if (adjustMembers(b, model, stream) && json::objectArrayMember(b, "messages"))
        for (auto& m : b["messages"].get_array())
            if (isAssistant(m.get_object())) dropReasoning(m.get_object());
    return b;
}

std::string CompatAdjuster::writeRequest(const bj::object& body, const core::AIModel& model, bool stream,
                                         std::size_t sizeHint) {
    // The members around the messages are adjusted in a copy where a null holds the messages' place;
    // the messages are written from `body`, and only an assistant message that loses its reasoning
    // is copied.
    const bj::array* messages = json::objectArrayMember(body, "messages");
    // A "messages" member of any other shape is not special: it is copied, adjusted and written
    // like any other member.
    const auto isMessages = [messages](std::string_view key) { return messages && key == "messages"; };
    bj::object b;
    b.reserve(body.size());
    for (const auto& member : body)
        b.emplace(member.key(), isMessages(member.key()) ? bj::value() : member.value());
    const bool dropsReasoning = adjustMembers(b, model, stream);

    std::string out;
    out.reserve(sizeHint);
    out.push_back('{');
    bool first = true;
    for (const auto& member : b) {
        if (!first) out.push_back(',');
        first = false;
        json::appendString(out, member.key(), false);
        out.push_back(':');
        if (!isMessages(member.key())) {
            json::writeTo(out, member.value(), json::Style::compact);
            continue;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < messages->size(); ++i) {
            if (i > 0) out.push_back(',');
            const bj::object& message = (*messages)[i].get_object();
            // Only an assistant message that actually carries a reasoning member is copied; every
            // other message is written straight from `body`.
            if (dropsReasoning && isAssistant(message) &&
                (message.contains("reasoning_content") || message.contains("reasoning_details"))) {
                bj::object kept = message;
                dropReasoning(kept);
                json::writeTo(out, kept, json::Style::compact);
            } else {
                json::writeTo(out, message, json::Style::compact);
            }
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

}  // namespace velmo::providers
