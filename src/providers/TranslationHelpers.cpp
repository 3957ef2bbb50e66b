/*
 * Helpers shared by the Anthropic and Gemini translations, each a stateless function. The
 * request-side readers pull the system text, content pieces, stop sequences, tool choice and
 * function tools out of an OpenAI chat request, and most of them return string views or pointers
 * into the source JSON, so their results are valid only while that JSON lives. The answer-side
 * builders assemble OpenAI tool calls and assistant messages. Token sums that saturate instead of
 * wrapping, and the bounded text preview, serve both directions.
 */
#include "providers/TranslationHelpers.h"

#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/text/UTF8.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <limits>

namespace velmo::providers::translation {

namespace bj = boost::json;
namespace json = core::json;

// Only the "system" and "developer" roles count, and a message whose flattened text is empty adds
// no separator. Example: system "A", developer "", system "B" gives "A\n\nB".
std::string systemText(const ChatCompletionRequest& request) {
    std::string system;
    for (const auto& m : request.messages) {
        if (m.role != "system" && m.role != "developer") continue;
        auto text = m.flattenedText();
        if (text.empty()) continue;
        if (!system.empty()) system += "\n\n";
        system += text;
    }
    return system;
}

std::vector<ContentPiece> contentPieces(const OAIMessage& message) {
    using Kind = ContentPiece::Kind;
    std::vector<ContentPiece> pieces;
    // A string "content" returns at once, so an empty string gives no pieces at all.
    if (auto text = json::stringMember(message.json, "content")) {
        if (!text->empty()) pieces.push_back({Kind::text, *text});
        return pieces;
    }
    const auto* parts = json::objectArrayMember(message.json, "content");
    if (!parts) return pieces;
    // Parts of any other type are dropped without notice.
    for (const auto& p : *parts) {
        const auto& part = p.get_object();
        const auto type = json::stringMember(part, "type");
        // A part with no "type" compares unequal to both names, so it is skipped.
        if (type == std::string_view("text")) {
            const auto text = json::stringMember(part, "text");
            if (text && !text->empty()) pieces.push_back({Kind::text, *text});
        } else if (type == std::string_view("image_url")) {
            const auto* image = json::objectMember(part, "image_url");
            if (!image) continue;
            if (auto url = json::stringMember(*image, "url")) pieces.push_back({Kind::imageURL, *url});
        }
    }
    return pieces;
}

void appendMergingRole(bj::array& conversation, std::string_view role, std::string_view listKey,
                       std::vector<bj::object> items) {
    if (items.empty()) return;
    // Only the last entry is considered for merging, and it is read with as_object(), so every
    // entry already in `conversation` must be an object. If that entry has no usable list under
    // `listKey`, it is given an empty one first.
    if (!conversation.empty()) {
        auto& last = conversation.back().as_object();
        if (json::stringMember(last, "role") == role) {
            if (!json::objectArrayMember(last, listKey)) last[listKey] = bj::array{};
            auto& list = last[listKey].as_array();
            for (auto& item : items) list.push_back(std::move(item));
            return;
        }
    }
    bj::array list;
    for (auto& item : items) list.push_back(std::move(item));
    conversation.push_back(bj::object{{"role", role}, {listKey, std::move(list)}});
}

// An array with any non-string member gives nothing at all, not just its strings. Example: ["a",
// 1] gives nullopt.
std::optional<bj::array> stopSequences(const bj::object& raw) {
    const auto* stop = json::member(raw, "stop");
    if (!stop) return std::nullopt;
    if (stop->is_string()) return bj::array{stop->get_string()};
    if (const auto* list = stop->if_array()) {
        for (const auto& s : *list)
            if (!s.is_string()) return std::nullopt;
        return *list;
    }
    return std::nullopt;
}

std::optional<ToolChoice> toolChoice(const bj::object& raw) {
    using Mode = ToolChoice::Mode;
    const auto* choice = json::member(raw, "tool_choice");
    if (!choice) return std::nullopt;
    // The string match is exact: "Auto" or any other string gives nothing.
    if (choice->is_string()) {
        const std::string_view s = choice->get_string();
        if (s == "auto") return ToolChoice{Mode::automatic, {}};
        if (s == "required") return ToolChoice{Mode::required, {}};
        if (s == "none") return ToolChoice{Mode::none, {}};
        return std::nullopt;
    }
    // The object form is accepted on its "function.name" alone; its "type" is not checked.
    if (const auto* o = choice->if_object())
        if (const auto* function = json::objectMember(*o, "function"))
            if (auto name = json::stringMember(*function, "name")) return ToolChoice{Mode::function, *name};
    return std::nullopt;
}

std::vector<FunctionTool> functionTools(const bj::array& tools) {
    std::vector<FunctionTool> out;
    // Entries that are not objects, or that lack a "function" object or a string "name", are
    // skipped.
    for (const auto& t : tools) {
        const auto* object = t.if_object();
        const auto* function = object ? json::objectMember(*object, "function") : nullptr;
        if (!function) continue;
        const auto name = json::stringMember(*function, "name");
        if (!name) continue;
        out.push_back(FunctionTool{*name, json::stringMember(*function, "description"),
                                   json::objectMember(*function, "parameters")});
    }
    return out;
}

bj::object toolCall(std::string id, std::string_view name, std::string arguments) {
    return bj::object{{"id", std::move(id)},
                      {"type", "function"},
                      {"function", bj::object{{"name", name}, {"arguments", std::move(arguments)}}}};
}

bj::object assistantMessage(const std::string& text, const std::string& reasoning, bj::array toolCalls) {
    bj::object message{{"role", "assistant"}};
    // With no tool calls, an empty text still gives "content": "" and not null.
    if (!toolCalls.empty() && text.empty())
        message["content"] = nullptr;
    else
        message["content"] = text;
    if (!reasoning.empty()) message["reasoning_content"] = reasoning;
    if (!toolCalls.empty()) message["tool_calls"] = std::move(toolCalls);
    return message;
}

std::string generatedToolCallID() {
    return "call_" + core::makeUUID().substr(0, 12);
}

std::optional<std::int64_t> thinkingBudget(std::string_view effort) {
    // The match is case-sensitive, so "High", "medium" and "" all fall through to 8192.
    if (effort == "none") return std::nullopt;
    if (effort == "minimal" || effort == "low") return 1024;
    if (effort == "high" || effort == "xhigh" || effort == "max") return 24576;
    return 8192;
}

// Example: "data:image/jpeg;base64,AAA" gives media type "image/jpeg" and data "AAA". "data:,AAA"
// has an empty header and falls back to "image/png". The data is not decoded.
std::optional<InlineImage> parseDataURL(std::string_view url) {
    constexpr std::string_view kScheme = "data:";
    if (!url.starts_with(kScheme)) return std::nullopt;
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = url.substr(kScheme.size(), comma - kScheme.size());
    InlineImage image;
    // Leading empty pieces are skipped by dropping everything up to and including each ";". The
    // loop stops at the first non-empty piece, or when no ";" is left.
    while (!header.empty()) {
        const auto semi = header.find(';');
        const auto piece = header.substr(0, semi);
        if (!piece.empty()) {
            image.mediaType = piece;
            break;
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    if (image.mediaType.empty()) image.mediaType = "image/png";
    image.data = url.substr(comma + 1);
    return image;
}

std::string argumentsText(const bj::object& args) {
    return core::json::writeOr(args, core::json::Style::compact, "{}");
}

// Text that fails to parse, "null", "[1]" or "" all give {}.
bj::object parseArguments(std::string_view text) {
    auto parsed = core::json::parse(text);
    if (parsed && parsed->is_object()) return std::move(parsed->get_object());
    return {};
}

// An overflow can only happen when both operands have the same sign, so the sign of `b` picks the
// limit. Example: INT64_MAX + 1 gives INT64_MAX.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

void appendToPreview(std::string& preview, std::size_t& previewLength, std::string_view text) {
    // The check comes before the append, so one long text is kept whole. Example: at 19999
    // characters, a 500-character text brings the count to 20499, and every later call does
    // nothing. The count is in scalar values, while the string grows in bytes.
    if (previewLength >= kPreviewLimit) return;
    preview.append(text);
    previewLength += core::text::countScalarValues(text);
}

}  // namespace velmo::providers::translation
