#include "providers/AnswerShape.h"

#include "core/json/Json.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

// Whether the member, when present and not null, is of the kind an answer is read as.
bool isStringOrAbsent(const bj::object& o, std::string_view key) {
    const bj::value* v = json::presentMember(o, key);
    return !v || v->is_string();
}

bool isObjectOrAbsent(const bj::object& o, std::string_view key) {
    const bj::value* v = json::presentMember(o, key);
    return !v || v->is_object();
}

bool isObjectArray(const bj::value& v) {
    const bj::array* a = v.if_array();
    return a && std::all_of(a->begin(), a->end(), [](const bj::value& e) { return e.is_object(); });
}

bool isObjectArrayOrAbsent(const bj::object& o, std::string_view key) {
    const bj::value* v = json::presentMember(o, key);
    return !v || isObjectArray(*v);
}

bool stringsOrAbsent(const bj::object& o, std::initializer_list<std::string_view> keys) {
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return isStringOrAbsent(o, key); });
}

bool isCompatDelta(const bj::object& delta) {
    const bj::value* content = json::presentMember(delta, "content");
    return stringsOrAbsent(delta, {"role", "reasoning_content"}) &&
           (!content || content->is_string() || isObjectArray(*content)) &&
           isObjectArrayOrAbsent(delta, "tool_calls");
}

bool isCompatChoice(const bj::object& choice) {
    if (!isStringOrAbsent(choice, "finish_reason")) return false;
    if (const bj::value* delta = json::presentMember(choice, "delta"))
        return delta->is_object() && isCompatDelta(delta->get_object());
    return json::stringMember(choice, "finish_reason").has_value();
}

// The members each of the Messages API's stream events is read from; "error" is left to
// streamError().
struct AnthropicEvent {
    std::string_view type;
    std::array<std::string_view, 2> members;
};
constexpr std::array<AnthropicEvent, 7> kAnthropicEvents = {{
    {"message_start", {"message", {}}},
    {"content_block_start", {"content_block", {}}},
    {"content_block_delta", {"delta", {}}},
    {"content_block_stop", {}},
    {"message_delta", {"delta", "usage"}},
    {"message_stop", {}},
    {"ping", {}},
}};

// The inner members of an Anthropic event, where present, of the kinds the stream is read as.
bool anthropicMembersTyped(std::string_view type, const bj::object& data) {
    if (type == "message_start") {
        const bj::object* message = json::objectMember(data, "message");
        return !message || isObjectOrAbsent(*message, "usage");
    }
    if (type == "content_block_start") {
        const bj::object* block = json::objectMember(data, "content_block");
        return !block || stringsOrAbsent(*block, {"type", "id", "name", "thinking", "data", "signature"});
    }
    if (type == "content_block_delta") {
        const bj::object* delta = json::objectMember(data, "delta");
        return !delta || stringsOrAbsent(*delta, {"type", "text", "partial_json", "thinking", "signature"});
    }
    if (type == "message_delta") {
        const bj::object* delta = json::objectMember(data, "delta");
        return !delta || isStringOrAbsent(*delta, "stop_reason");
    }
    return true;
}

bool isGeminiCandidate(const bj::object& candidate) {
    if (!isStringOrAbsent(candidate, "finishReason")) return false;
    const bj::value* content = json::presentMember(candidate, "content");
    if (!content) return true;
    const bj::object* o = content->if_object();
    if (!o) return false;
    const bj::value* parts = json::presentMember(*o, "parts");
    if (!parts) return true;
    if (!isObjectArray(*parts)) return false;
    return std::all_of(parts->get_array().begin(), parts->get_array().end(), [](const bj::value& p) {
        return isStringOrAbsent(p.get_object(), "text") && isObjectOrAbsent(p.get_object(), "functionCall");
    });
}

// The status the Messages API answers with each of its error types; OpenAI's API names the ones
// it shares the same way.
int statusOfErrorType(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, int>, 8> kStatuses = {{
        {"invalid_request_error", 400},
        {"authentication_error", 401},
        {"permission_error", 403},
        {"not_found_error", 404},
        {"request_too_large", 413},
        {"rate_limit_error", 429},
        {"api_error", 500},
        {"overloaded_error", 529},
    }};
    for (const auto& [name, status] : kStatuses)
        if (name == type) return status;
    return 502;
}

}  // namespace

bool AnswerShape::isWholeAnswer(core::ProviderFamily family, const bj::object& answer) {
    switch (family) {
        case core::ProviderFamily::openAICompatible:
            return isCompatAnswer(answer);
        case core::ProviderFamily::anthropic:
            return isAnthropicMessage(answer);
        case core::ProviderFamily::gemini:
            return isGeminiAnswer(answer);
    }
    return false;
}

std::string_view AnswerShape::answerMember(core::ProviderFamily family) {
    switch (family) {
        case core::ProviderFamily::openAICompatible:
            return "choices";
        case core::ProviderFamily::anthropic:
            return "content";
        case core::ProviderFamily::gemini:
            return "candidates";
    }
    return "choices";
}

bool AnswerShape::isCompatAnswer(const bj::object& answer) {
    return json::objectArrayMember(answer, "choices") != nullptr;
}

bool AnswerShape::isCompatChunk(const bj::object& chunk) {
    const bj::array* choices = json::objectArrayMember(chunk, "choices");
    if (!choices || !isObjectOrAbsent(chunk, "usage")) return false;
    return std::all_of(choices->begin(), choices->end(),
                       [](const bj::value& c) { return isCompatChoice(c.get_object()); });
}

bool AnswerShape::isAnthropicMessage(const bj::object& answer) {
    return json::objectArrayMember(answer, "content") != nullptr;
}

bool AnswerShape::isAnthropicEvent(std::string_view type, const bj::object& data) {
    const auto* event = std::find_if(kAnthropicEvents.begin(), kAnthropicEvents.end(),
                                     [&](const AnthropicEvent& e) { return e.type == type; });
    if (event == kAnthropicEvents.end()) return false;
    const bj::value* named = data.if_contains("type");
    if (named && (!named->is_string() || named->get_string() != type)) return false;
    bool holdsMember = false;
    for (std::string_view member : event->members) {
        if (member.empty()) continue;
        const bj::value* v = data.if_contains(member);
        if (!v) continue;
        if (!v->is_object()) return false;
        holdsMember = true;
    }
    return (named || holdsMember) && anthropicMembersTyped(type, data);
}

bool AnswerShape::isGeminiAnswer(const bj::object& answer) {
    if (!isObjectOrAbsent(answer, "usageMetadata")) return false;
    if (const bj::value* candidates = json::presentMember(answer, "candidates")) {
        if (!isObjectArray(*candidates)) return false;
        const bj::array& all = candidates->get_array();
        return std::all_of(all.begin(), all.end(),
                           [](const bj::value& c) { return isGeminiCandidate(c.get_object()); });
    }
    return json::objectMember(answer, "usageMetadata") || json::objectMember(answer, "promptFeedback");
}

std::optional<ProviderError> AnswerShape::streamError(core::ProviderID provider, const bj::object& data) {
    const bj::value* error = json::presentMember(data, "error");
    if (!error) return std::nullopt;
    if (const bj::string* text = error->if_string())
        return ProviderError::inStream(502, provider, std::string(*text), std::nullopt);
    const bj::object* o = error->if_object();
    if (!o) return std::nullopt;
    auto type = json::stringMember(*o, "type");
    if (!type) type = json::stringMember(*o, "status");
    const auto code = json::intMember(*o, "code");
    const int status = code && *code >= 400 && *code <= 599 ? static_cast<int>(*code)
                       : type                               ? statusOfErrorType(*type)
                                                            : 502;
    return ProviderError::inStream(status, provider,
                                   std::string(json::stringMember(*o, "message").value_or("")),
                                   type ? std::optional<std::string>(*type) : std::nullopt);
}

}  // namespace velmo::providers
