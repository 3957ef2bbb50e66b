#include "providers/AnswerShape.h"

#include "core/json/Json.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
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

bool stringsOrAbsent(const bj::object& o, std::initializer_list<std::string_view> keys) {
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return isStringOrAbsent(o, key); });
}

bool isBoolOrAbsent(const bj::object& o, std::string_view key) {
    const bj::value* v = json::presentMember(o, key);
    return !v || v->is_bool();
}

// Why a whole answer is none: the member it names is missing or of another kind, or (`entries`)
// it is an array of objects some of which are not in the family's form.
struct Fault {
    enum class Kind { noArray, entries, notObject, notString };
    Kind kind;
    std::string_view member;

    std::string text() const {
        std::string out(kind == Kind::noArray ? "response has no \"" : "response's \"");
        out += member;
        out += '"';
        // In the order of Kind.
        static constexpr std::array<std::string_view, 4> kWhatIsWrong = {
            " array of objects", " array holds no answer in the expected form", " is not an object",
            " is not a string"};
        out += kWhatIsWrong[static_cast<std::size_t>(kind)];
        return out;
    }
};

// A whole answer's message or a stream chunk's delta: the members an answer is read from, of
// their kinds. One pass over the members, as every answer and chunk is checked.
bool isCompatMessage(const bj::object& message) {
    return std::all_of(message.begin(), message.end(), [](const bj::key_value_pair& member) {
        const std::string_view key = member.key();
        const bj::value& v = member.value();
        if (v.is_null()) return true;
        if (key == "content") return v.is_string() || isObjectArray(v);
        if (key == "tool_calls") return isObjectArray(v);
        if (key == "role" || key == "reasoning_content" || key == "refusal") return v.is_string();
        return true;
    });
}

bool isCompatChoice(const bj::object& choice) {
    if (!isStringOrAbsent(choice, "finish_reason")) return false;
    if (const bj::value* delta = json::presentMember(choice, "delta"))
        return delta->is_object() && isCompatMessage(delta->get_object());
    return json::stringMember(choice, "finish_reason").has_value();
}

// A whole answer's choice: a "message" object and a string "finish_reason", in one pass.
bool isCompatWholeChoice(const bj::object& choice) {
    bool hasMessage = false;
    for (const bj::key_value_pair& member : choice) {
        const bj::value& v = member.value();
        if (member.key() == "message") {
            if (!v.is_object() || !isCompatMessage(v.get_object())) return false;
            hasMessage = true;
        } else if (member.key() == "finish_reason" && !v.is_null() && !v.is_string()) {
            return false;
        }
    }
    return hasMessage;
}

// The answer's member `key`: an array of objects, each of them an entry `isEntry` accepts.
template <typename IsEntry>
std::optional<Fault> entriesFault(const bj::object& answer, std::string_view key, IsEntry isEntry) {
    const bj::array* entries = json::objectArrayMember(answer, key);
    if (!entries) return Fault{Fault::Kind::noArray, key};
    if (!std::all_of(entries->begin(), entries->end(),
                     [&](const bj::value& e) { return isEntry(e.get_object()); }))
        return Fault{Fault::Kind::entries, key};
    return std::nullopt;
}

std::optional<Fault> compatFault(const bj::object& answer) {
    if (auto fault = entriesFault(answer, "choices", isCompatWholeChoice)) return fault;
    if (!isObjectOrAbsent(answer, "usage")) return Fault{Fault::Kind::notObject, "usage"};
    return std::nullopt;
}

// A kind of Anthropic content block or stream event, by its "type", and the members it is read
// from.
struct AnthropicKind {
    std::string_view type;
    std::array<std::string_view, 2> members;
};

// The kind of `kinds` named `type`; none when it is none of them.
template <std::size_t N>
const AnthropicKind* findKind(const std::array<AnthropicKind, N>& kinds, std::string_view type) {
    const auto* kind =
        std::find_if(kinds.begin(), kinds.end(), [&](const AnthropicKind& k) { return k.type == type; });
    return kind == kinds.end() ? nullptr : kind;
}

// The string members of each known content block, as whole answers and "content_block_start"
// events carry them; a "tool_use" block's "input" is an object.
constexpr std::array<AnthropicKind, 4> kAnthropicBlocks = {{
    {"text", {"text", {}}},
    {"thinking", {"thinking", "signature"}},
    {"redacted_thinking", {"data", {}}},
    {"tool_use", {"id", "name"}},
}};

bool isAnthropicBlock(const bj::object& block) {
    const bj::value* type = json::presentMember(block, "type");
    if (!type) return true;
    if (!type->is_string()) return false;
    const AnthropicKind* known = findKind(kAnthropicBlocks, type->get_string());
    if (!known) return true;  // a block of a kind the answer is not read from
    return std::all_of(known->members.begin(), known->members.end(),
                       [&](std::string_view key) { return key.empty() || isStringOrAbsent(block, key); }) &&
           isObjectOrAbsent(block, "input");
}

std::optional<Fault> anthropicFault(const bj::object& answer) {
    if (auto fault = entriesFault(answer, "content", isAnthropicBlock)) return fault;
    if (!isStringOrAbsent(answer, "stop_reason")) return Fault{Fault::Kind::notString, "stop_reason"};
    if (!isObjectOrAbsent(answer, "usage")) return Fault{Fault::Kind::notObject, "usage"};
    return std::nullopt;
}

// The members each of the Messages API's stream events is read from; "error" is left to
// streamError().
constexpr std::array<AnthropicKind, 7> kAnthropicEvents = {{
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
        return !block || isAnthropicBlock(*block);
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

bool isGeminiPart(const bj::object& part) {
    if (!isStringOrAbsent(part, "text") || !isBoolOrAbsent(part, "thought") ||
        !isStringOrAbsent(part, "thoughtSignature"))
        return false;
    const bj::value* call = json::presentMember(part, "functionCall");
    if (!call) return true;
    const bj::object* o = call->if_object();
    return o && isStringOrAbsent(*o, "name") && isObjectOrAbsent(*o, "args");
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
    return std::all_of(parts->get_array().begin(), parts->get_array().end(),
                       [](const bj::value& p) { return isGeminiPart(p.get_object()); });
}

std::optional<Fault> geminiFault(const bj::object& answer) {
    if (!isObjectOrAbsent(answer, "usageMetadata")) return Fault{Fault::Kind::notObject, "usageMetadata"};
    if (json::presentMember(answer, "candidates"))
        return entriesFault(answer, "candidates", isGeminiCandidate);
    if (json::objectMember(answer, "usageMetadata") || json::objectMember(answer, "promptFeedback"))
        return std::nullopt;
    return Fault{Fault::Kind::noArray, "candidates"};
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

std::optional<std::string> AnswerShape::wholeAnswerFault(core::ProviderFamily family,
                                                         const bj::object& answer) {
    std::optional<Fault> fault;
    switch (family) {
        case core::ProviderFamily::openAICompatible:
            fault = compatFault(answer);
            break;
        case core::ProviderFamily::anthropic:
            fault = anthropicFault(answer);
            break;
        case core::ProviderFamily::gemini:
            fault = geminiFault(answer);
            break;
    }
    if (!fault) return std::nullopt;
    return fault->text();
}

bool AnswerShape::isCompatChunk(const bj::object& chunk) {
    const bj::array* choices = json::objectArrayMember(chunk, "choices");
    if (!choices || !isObjectOrAbsent(chunk, "usage")) return false;
    return std::all_of(choices->begin(), choices->end(),
                       [](const bj::value& c) { return isCompatChoice(c.get_object()); });
}

bool AnswerShape::isAnthropicEvent(std::string_view type, const bj::object& data) {
    const AnthropicKind* event = findKind(kAnthropicEvents, type);
    if (!event) return false;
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
    return !geminiFault(answer);
}

const bj::value* AnswerShape::errorMember(const bj::object& data) {
    const bj::value* error = json::presentMember(data, "error");
    if (!error || (error->is_bool() && !error->get_bool())) return nullptr;
    return error;
}

std::optional<ProviderError> AnswerShape::streamError(core::ProviderID provider, const bj::object& data) {
    const bj::value* error = errorMember(data);
    if (!error) return std::nullopt;
    if (const bj::string* text = error->if_string())
        return ProviderError::inStream(502, provider, ProviderError::boundedUpstreamText(*text),
                                       std::nullopt);
    // An error of some other kind (a number, an array, true) says no more than that it is one.
    const bj::object* o = error->if_object();
    if (!o) return ProviderError::inStream(502, provider, {}, std::nullopt);
    auto type = json::stringMember(*o, "type");
    if (!type) type = json::stringMember(*o, "status");
    const auto code = json::intMember(*o, "code");
    const int status = code && *code >= 400 && *code <= 599 ? static_cast<int>(*code)
                       : type                               ? statusOfErrorType(*type)
                                                            : 502;
    return ProviderError::inStream(
        status, provider, ProviderError::boundedUpstreamText(json::stringMember(*o, "message").value_or("")),
        type ? std::optional<std::string>(ProviderError::boundedUpstreamText(*type)) : std::nullopt);
}

std::optional<ProviderError> AnswerShape::errorInBody(core::ProviderID provider, std::string_view body,
                                                      std::size_t mostBytes) {
    if (body.size() > mostBytes || body.find("\"error\"") == std::string_view::npos) return std::nullopt;
    auto parsed = core::json::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return streamError(provider, parsed->get_object());
}

}  // namespace velmo::providers
