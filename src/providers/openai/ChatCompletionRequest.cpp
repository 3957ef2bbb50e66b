/*
 * Parses a chat completion body and answers questions about it from the kept JSON. parse checks,
 * in order, that the body is an object, then the model, then each message's role, then n, and
 * returns the first failure as a ParseError. Messages hold references into `raw`, so every path
 * that makes or copies a request rebuilds them with messagesOf from the object it owns.
 */
#include "providers/openai/ChatCompletionRequest.h"

#include "core/json/Json.h"

#include <cmath>

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

// A string content is returned whole. Otherwise, parts whose type is not "text", or that lack a
// string "text", are skipped without adding a separator, so
// [{"type":"text","text":"a"},{"type":"image_url"},{"type":"text","text":"b"}] gives "a\nb";
// content that is neither gives "".
std::string OAIMessage::flattenedText() const {
    if (auto s = json::stringMember(json, "content")) return std::string(*s);
    const auto* parts = json::objectArrayMember(json, "content");
    if (!parts) return {};
    std::string out;
    bool first = true;
    for (const auto& p : *parts) {
        const auto& po = p.get_object();
        auto type = json::stringMember(po, "type");
        if (!type || *type != "text") continue;
        auto text = json::stringMember(po, "text");
        if (!text) continue;
        if (!first) out.push_back('\n');
        out.append(*text);
        first = false;
    }
    return out;
}

const bj::array* OAIMessage::toolCalls() const {
    return json::objectArrayMember(json, "tool_calls");
}

std::optional<std::string_view> OAIMessage::toolCallID() const {
    return json::stringMember(json, "tool_call_id");
}

// For example, a missing model gives "Missing required parameter: 'model'.".
std::string ChatCompletionRequest::ParseError::errorDescription() const {
    switch (kind) {
        case Kind::missing:
            return "Missing required parameter: '" + name + "'.";
        case Kind::invalid:
            return "Invalid value for '" + name + "': " + detail + ".";
        case Kind::notAnObject:
            return "The request body must be a JSON object.";
    }
    return {};
}

std::optional<std::string> ChatCompletionRequest::ParseError::param() const {
    if (kind == Kind::notAnObject) return std::nullopt;
    return name;
}

namespace {

// The messages of a request whose every message has a role.
std::vector<OAIMessage> messagesOf(const bj::object& raw) {
    // A role that is not a string would become "", though parse rejects such messages before this
    // runs.
    std::vector<OAIMessage> messages;
    const auto* msgs = json::objectArrayMember(raw, "messages");
    if (!msgs) return messages;
    messages.reserve(msgs->size());
    for (const auto& m : *msgs) {
        const auto& mo = m.get_object();
        messages.push_back(OAIMessage{std::string(json::stringMember(mo, "role").value_or("")), mo});
    }
    return messages;
}

}  // namespace

// The initialisers run in declaration order, so `raw` is copied before messagesOf reads it, and
// the new messages refer to this object's copy rather than to `other`.
ChatCompletionRequest::ChatCompletionRequest(const ChatCompletionRequest& other)
    : raw(other.raw),
      model(other.model),
      messages(messagesOf(raw)),
      stream(other.stream),
      includeUsage(other.includeUsage) {}

ChatCompletionRequest& ChatCompletionRequest::operator=(const ChatCompletionRequest& other) {
    // Copies into a temporary and then move-assigns it, so the messages end up pointing into this
    // object's own `raw`.
    if (this != &other) *this = ChatCompletionRequest(other);
    return *this;
}

Result<ChatCompletionRequest, ChatCompletionRequest::ParseError> ChatCompletionRequest::parse(
    std::string_view body) {
    using K = ParseError::Kind;
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) return ParseError{K::notAnObject, {}, {}};
    ChatCompletionRequest r;
    r.raw = std::move(parsed->get_object());

    auto model = json::stringMember(r.raw, "model");
    if (!model || model->empty()) return ParseError{K::missing, "model", {}};
    r.model = *model;

    const auto* msgs = json::objectArrayMember(r.raw, "messages");
    if (!msgs || msgs->empty()) return ParseError{K::missing, "messages", {}};
    for (std::size_t i = 0; i < msgs->size(); ++i) {
        const auto& mo = (*msgs)[i].get_object();
        // A message that is {} or has no string role fails with a name such as "messages[2].role".
        if (mo.empty() || !json::stringMember(mo, "role"))
            return ParseError{K::invalid, "messages[" + std::to_string(i) + "].role", "missing role"};
    }
    r.messages = messagesOf(r.raw);

    r.stream = json::boolMember(r.raw, "stream").value_or(false);
    // stream_options is read only when it is an object; otherwise includeUsage stays false.
    if (const auto* so = json::objectMember(r.raw, "stream_options"))
        r.includeUsage = json::boolMember(*so, "include_usage").value_or(false);

    // Any integral number of 2 or more asks for several choices, however large.
    if (auto n = json::numberMember(r.raw, "n"); n && *n >= 2 && std::isfinite(*n) && *n == std::trunc(*n))
        return ParseError{K::invalid, "n", "the router supports n=1 only"};
    return r;
}

bool ChatCompletionRequest::hasTools() const {
    const auto* t = tools();
    return t && !t->empty();
}

const bj::array* ChatCompletionRequest::tools() const {
    return json::objectArrayMember(raw, "tools");
}

std::optional<std::int64_t> ChatCompletionRequest::maxTokens() const {
    // max_completion_tokens wins when both are integral: values of 50 and 100 give 50.
    if (auto v = json::intMember(raw, "max_completion_tokens")) return v;
    return json::intMember(raw, "max_tokens");
}

bool ChatCompletionRequest::hasImageContent() const {
    for (const auto& m : messages) {
        const auto* parts = json::objectArrayMember(m.json, "content");
        if (!parts) continue;
        // A part without a string "type" gives no value, which compares unequal to "image_url".
        for (const auto& p : *parts)
            if (json::stringMember(p.get_object(), "type") == std::optional<std::string_view>("image_url"))
                return true;
    }
    return false;
}

}  // namespace velmo::providers
