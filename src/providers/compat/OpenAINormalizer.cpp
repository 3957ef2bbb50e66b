/*
 * Rewrites upstream chat answers into OpenAI's shape: normalizeChunk handles streamed chunks and
 * normalizeResponse handles buffered completions. Both stamp the namespaced model and map each
 * choice's finish_reason to a standard value. Both then apply a per-provider fix-up to the
 * choice's "delta" or "message" and move usage counts into detail objects. normalizeChunk may also
 * drop a chunk by returning nullopt.
 */
#include "providers/compat/OpenAINormalizer.h"

#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <string>

namespace velmo::providers {

namespace json = core::json;
namespace bj = boost::json;

namespace {

// Only together, perplexity and mistral messages are changed; every other provider's message
// passes unchanged.
void normalizeMessage(bj::object& message, ProviderID provider) {
    switch (provider) {
        case ProviderID::together:
            // Some models answer with "text" in place of "content"; a present "content" (even null) wins.
            if (!message.contains("content")) {
                if (auto text = json::stringMember(message, "text")) {
                    bj::string moved(*text);
                    message.erase("text");
                    message["content"] = std::move(moved);
                }
            }
            break;
        case ProviderID::perplexity: {
            auto content = json::stringMember(message, "content");
            // "<think>plan</think>\n Hi" gives "reasoning_content" "plan" and "content" "Hi"; the
            // reasoning itself is not trimmed. kOpen and kClose are the lengths of "<think>" and
            // "</think>".
            if (!content || !content->starts_with("<think>")) break;
            const auto close = content->find("</think>");
            if (close == std::string_view::npos) break;  // a partial block, as in a streamed delta
            constexpr std::size_t kOpen = 7, kClose = 8;
            // Both strings are copied out first because `content` views the message's own
            // "content" member, which the assignment below replaces.
            std::string reasoning(content->substr(kOpen, close - kOpen));
            std::string answer(core::text::trimWhiteSpaceAndNewlines(content->substr(close + kClose)));
            message["reasoning_content"] = reasoning;
            message["content"] = answer;
            break;
        }
        case ProviderID::mistral: {
            // Only array content is handled: the text parts are joined into a string content, and
            // the text of each thinking entry is appended to any existing reasoning. Parts without
            // a "type" are skipped.
            const bj::array* parts = json::objectArrayMember(message, "content");
            if (!parts) break;
            std::string text;
            std::string reasoning(json::stringMember(message, "reasoning_content").value_or(""));
            for (const auto& v : *parts) {
                const bj::object& part = v.get_object();
                const auto type = json::stringMember(part, "type");
                if (!type) continue;
                if (*type == "text") {
                    if (auto t = json::stringMember(part, "text")) text += *t;
                } else if (*type == "thinking") {
                    if (const bj::array* thoughts = json::objectArrayMember(part, "thinking"))
                        for (const auto& th : *thoughts)
                            if (auto t = json::stringMember(th.get_object(), "text")) reasoning += *t;
                }
            }
            // Content always becomes a string, empty when there is no text part; reasoning is
            // written only when non-empty.
            message["content"] = text;
            if (!reasoning.empty()) message["reasoning_content"] = reasoning;
            break;
        }
        case ProviderID::openai:
        case ProviderID::anthropic:
        case ProviderID::xai:
        case ProviderID::gemini:
        case ProviderID::qwen:
        case ProviderID::deepseek:
        case ProviderID::kimi:
        case ProviderID::deepinfra:
        case ProviderID::cerebras:
        case ProviderID::custom:
            break;
    }
}

// Moves a positive top-level count into a details object, never overwriting a detail already there.
void fillDetail(bj::object& usage, std::string_view detailsKey, std::string_view key, std::int64_t count) {
    bj::object details;
    // The details are copied, extended and stored back; hits of 5 with an existing
    // {"cached_tokens": 3} keep 3.
    if (const bj::object* existing = json::objectMember(usage, detailsKey)) details = *existing;
    if (!details.contains(key)) details[key] = count;
    usage[detailsKey] = std::move(details);
}

void normalizeUsage(bj::object& usage, ProviderID provider) {
    if (provider == ProviderID::deepseek) {
        // The top-level cache-hit count is left in place, unlike "reasoning_tokens" below.
        if (auto hits = json::intMember(usage, "prompt_cache_hit_tokens"); hits && *hits >= 1)
            fillDetail(usage, "prompt_tokens_details", "cached_tokens", *hits);
    }
    if (auto reasoning = json::intMember(usage, "reasoning_tokens"); reasoning && *reasoning >= 1) {
        fillDetail(usage, "completion_tokens_details", "reasoning_tokens", *reasoning);
        // Removed only when it is at least 1, so a zero count stays top-level.
        usage.erase("reasoning_tokens");
    }
}

// Applies `f` to each choice when "choices" is an array of objects; false when it is not one.
template <typename F>
bool forEachChoice(bj::object& o, F&& f) {
    if (!json::objectArrayMember(o, "choices")) return false;
    for (auto& choice : o["choices"].get_array()) f(choice.get_object());
    return true;
}

void normalizeFinish(bj::object& choice) {
    // A non-string finish_reason, such as the null in mid-stream chunks, is left as it is.
    if (auto reason = json::stringMember(choice, "finish_reason"))
        choice["finish_reason"] = OpenAINormalizer::normalizeFinishReason(*reason);
}

void normalizeMessageMember(bj::object& choice, std::string_view key, ProviderID provider) {
    if (auto* v = choice.if_contains(key); v && v->is_object()) normalizeMessage(v->get_object(), provider);
}

void normalizeUsageMember(bj::object& o, ProviderID provider) {
    if (auto* v = o.if_contains("usage"); v && v->is_object()) normalizeUsage(v->get_object(), provider);
}

}  // namespace

// For example, "max_tokens" maps to "length", "safety" maps to "content_filter", and "eos" maps to
// "stop".
std::string_view OpenAINormalizer::normalizeFinishReason(std::string_view r) {
    // Always one of the constants below, never a view into the caller's text (which callers
    // overwrite with the result).
    static constexpr std::string_view kStandard[] = {"stop", "length", "tool_calls", "content_filter",
                                                     "function_call"};
    for (auto s : kStandard)
        if (r == s) return s;
    if (r == "max_tokens" || r == "model_length") return "length";
    if (r == "safety" || r == "recitation") return "content_filter";
    return "stop";  // "eos" and every other value
}

std::optional<bj::object> OpenAINormalizer::normalizeChunk(bj::object chunk, std::string_view namespacedModel,
                                                           ProviderID provider, bool clientWantsUsage) {
    // The model is stamped before the kind check; a chunk dropped below discards it anyway.
    chunk["model"] = namespacedModel;
    // A chunk of any other "object" kind is dropped, and a chunk without one is labelled as a
    // chunk.
    if (auto kind = json::stringMember(chunk, "object"); kind && *kind != "chat.completion.chunk")
        return std::nullopt;
    if (!chunk.contains("object")) chunk["object"] = "chat.completion.chunk";
    const bool isArray = forEachChoice(chunk, [&](bj::object& choice) {
        normalizeFinish(choice);
        normalizeMessageMember(choice, "delta", provider);
    });
    // A usage-only chunk (empty choices plus usage) is dropped unless the client asked for usage.
    // A chunk with no "choices" array at all is kept.
    if (isArray && chunk["choices"].get_array().empty() && chunk.contains("usage") && !clientWantsUsage)
        return std::nullopt;
    normalizeUsageMember(chunk, provider);
    return chunk;
}

bj::object OpenAINormalizer::normalizeResponse(bj::object completion, std::string_view namespacedModel,
                                               ProviderID provider) {
    completion["model"] = namespacedModel;
    forEachChoice(completion, [&](bj::object& choice) {
        normalizeFinish(choice);
        normalizeMessageMember(choice, "message", provider);
        // Buffered perplexity choices lose any "delta" member.
        if (provider == ProviderID::perplexity) choice.erase("delta");
    });
    normalizeUsageMember(completion, provider);
    return completion;
}

}  // namespace velmo::providers
