/*
 * Checks a POSTed request body against a set of rules of three provider APIs and builds the 400
 * response that API sends when a rule is broken. providerRefusal parses the body, picks one
 * checker by the request path and wraps its text in that API's error JSON. Each checker walks the
 * body in a fixed order and returns the text of the first rule broken, or nothing. Only bodies
 * that parse as a JSON object are checked; anything else goes on to the scripted answer.
 */
#include "support/ProviderRules.h"

#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace velmo::test {

namespace bj = boost::json;
namespace json = core::json;

namespace {

using Refusal = std::optional<std::string>;

// Returns an empty view for a non-object block or one without a string type, so callers can
// compare it with names without checking further.
std::string_view typeOf(const bj::value& block) {
    const auto* o = block.if_object();
    if (!o) return {};
    return json::stringMember(*o, "type").value_or("");
}

// Both kinds count as thinking blocks for the checks that follow.
bool isThinkingBlock(const bj::value& block) {
    const auto type = typeOf(block);
    return type == "thinking" || type == "redacted_thinking";
}

// A thinking block sent back must be the provider's own, signature included.
Refusal thinkingBlockRefusal(const bj::object& block, std::size_t message, std::size_t index) {
    // The error path names the message and block, so message 2, block 0 gives
    // messages.2.content.0. A redacted block needs only a string data field; any other thinking
    // block needs string thinking and signature fields.
    const auto where = "messages." + std::to_string(message) + ".content." + std::to_string(index);
    if (json::stringMember(block, "type") == std::string_view("redacted_thinking"))
        return json::stringMember(block, "data") ? Refusal{} : where + ".data: Field required";
    if (!json::stringMember(block, "thinking")) return where + ".thinking: Field required";
    if (!json::stringMember(block, "signature")) return where + ".signature: Field required";
    return std::nullopt;
}

// An inline image names one of the four media types the API takes, written exactly so.
Refusal imageBlockRefusal(const bj::value& block, std::size_t message, std::size_t index) {
    // Only base64 image sources are checked; other blocks and other source types pass. A missing
    // media_type becomes empty and is refused. The match is exact, so image/JPEG or image/jpg is
    // refused.
    if (typeOf(block) != "image") return std::nullopt;
    const auto* source = json::objectMember(block.as_object(), "source");
    if (!source || json::stringMember(*source, "type") != std::string_view("base64")) return std::nullopt;
    const auto mediaType = json::stringMember(*source, "media_type").value_or("");
    if (mediaType == "image/jpeg" || mediaType == "image/png" || mediaType == "image/gif" ||
        mediaType == "image/webp")
        return std::nullopt;
    return "messages." + std::to_string(message) + ".content." + std::to_string(index) +
           ".image.source.base64.media_type: Input should be 'image/jpeg', 'image/png', 'image/gif' or "
           "'image/webp'";
}

bool isGemini3(std::string_view modelID) {
    return modelID.starts_with("gemini-3");
}

// Any id containing -pro counts, wherever it appears.
bool isProModel(std::string_view modelID) {
    return modelID.find("-pro") != std::string_view::npos;
}

// A user content that starts a turn: one with standard content (text, images), not only function
// responses.
bool startsTurn(const bj::object& content) {
    // A user content with no parts array, or with only functionResponse parts, does not start a
    // turn; a single other part is enough.
    if (json::stringMember(content, "role") != std::string_view("user")) return false;
    const auto* parts = json::objectArrayMember(content, "parts");
    if (!parts) return false;
    for (const auto& p : *parts)
        if (!p.as_object().contains("functionResponse")) return true;
    return false;
}

// Setting both fields is refused first. A level is allowed only on ids starting gemini-3, and must
// be low, medium or high, or minimal on a non-pro id; for example, minimal on an id containing
// -pro gets the invalid-value text. A budget is refused only when it is 0 on a pro id.
Refusal geminiThinkingRefusal(std::string_view modelID, const bj::object& thinking) {
    const auto level = json::stringMember(thinking, "thinkingLevel");
    const auto budget = json::intMember(thinking, "thinkingBudget");
    if (level && budget)
        return std::string("You can only set only one of thinking budget and thinking level.");
    if (level) {
        if (!isGemini3(modelID)) return std::string("Thinking level is not supported for this model.");
        const bool known = *level == "low" || *level == "high" || *level == "medium" ||
                           (*level == "minimal" && !isProModel(modelID));
        if (!known)
            return "Invalid value at 'generation_config.thinking_config.thinking_level' (" +
                   std::string(*level) + ")";
    }
    if (budget && *budget == 0 && isProModel(modelID))
        return std::string("Budget 0 is invalid. This model only works in thinking mode.");
    return std::nullopt;
}

// Wraps the message in the error envelope with type invalid_request_error, written compact.
std::string anthropicError(std::string_view message) {
    return json::write(
        bj::object{{"type", "error"},
                   {"error", bj::object{{"type", "invalid_request_error"}, {"message", message}}}},
        json::Style::compact);
}

// The code 400 in the body matches the HTTP status providerRefusal sets.
std::string geminiError(std::string_view message) {
    return json::write(
        bj::object{
            {"error", bj::object{{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}},
        json::Style::compact);
}

// param is always null and code is fixed, whatever the message.
std::string dashScopeError(std::string_view message) {
    return json::write(bj::object{{"error", bj::object{{"message", message},
                                                       {"type", "invalid_request_error"},
                                                       {"param", nullptr},
                                                       {"code", "invalid_parameter_error"}}}},
                       json::Style::compact);
}

}  // namespace

// Checks run in a fixed order and the first failure wins: required fields, temperature,
// tool_choice, stop sequences, every content block, the thinking settings, then the rules that
// hold only while thinking is on. A missing max_tokens and a zero or negative one get the same
// text.
Refusal anthropicMessagesRefusal(const bj::object& body) {
    const auto maxTokens = json::intMember(body, "max_tokens");
    if (!maxTokens || *maxTokens < 1) return std::string("max_tokens: Field required");
    const auto* messages = json::objectArrayMember(body, "messages");
    if (!messages || messages->empty()) return std::string("messages: at least one message is required");

    // A temperature that is not a number, or lies outside 0 to 1, is refused with the upper-bound
    // text even when it is below 0.
    if (const auto* temperature = json::member(body, "temperature")) {
        const auto t = json::asNumber(*temperature);
        if (!t || *t < 0 || *t > 1)
            return std::string("temperature: Input should be less than or equal to 1");
    }

    // tool_choice must be one of four types; none may not carry disable_parallel_tool_use, and
    // tool needs a string name.
    if (const auto* choice = json::objectMember(body, "tool_choice")) {
        const auto type = json::stringMember(*choice, "type").value_or("");
        if (type != "auto" && type != "any" && type != "tool" && type != "none")
            return std::string("tool_choice.type: Input tag does not match any of the expected tags");
        if (type == "none" && choice->contains("disable_parallel_tool_use"))
            return std::string("tool_choice.none.disable_parallel_tool_use: Extra inputs are not permitted");
        if (type == "tool" && !json::stringMember(*choice, "name"))
            return std::string("tool_choice.tool.name: Field required");
    }

    // Non-string entries are skipped. An empty string and one of only whitespace or newlines get
    // different texts.
    if (const auto* stop = json::arrayMember(body, "stop_sequences")) {
        for (const auto& sequence : *stop) {
            const auto* text = sequence.if_string();
            if (!text) continue;
            if (text->empty()) return std::string("stop_sequences: each stop sequence must be non-empty");
            if (core::text::trimWhiteSpaceAndNewlines(*text).empty())
                return std::string("stop_sequences: each stop sequence must contain non-whitespace");
        }
    }

    // Messages whose content is not an array are skipped. Every block gets the image check;
    // isThinkingBlock being true means the block is an object, which as_object on the next line
    // relies on.
    for (std::size_t m = 0; m < messages->size(); ++m) {
        const auto* content = json::arrayMember(messages->at(m).as_object(), "content");
        if (!content) continue;
        for (std::size_t b = 0; b < content->size(); ++b) {
            if (auto refusal = imageBlockRefusal(content->at(b), m, b)) return refusal;
            if (!isThinkingBlock(content->at(b))) continue;
            if (auto refusal = thinkingBlockRefusal(content->at(b).as_object(), m, b)) return refusal;
        }
    }

    // A thinking object with any other type, or none, is refused. With enabled, budget_tokens must
    // be at least 1024 and below max_tokens; for example, max_tokens 2048 is refused with budget
    // 2048 and accepted with budget 1024.
    const auto* thinking = json::objectMember(body, "thinking");
    const auto thinkingType = thinking ? json::stringMember(*thinking, "type").value_or("") : "";
    if (thinking && thinkingType != "enabled" && thinkingType != "disabled" && thinkingType != "adaptive")
        return std::string("thinking.type: Input tag does not match any of the expected tags");
    if (thinkingType == "enabled") {
        const auto budget = json::intMember(*thinking, "budget_tokens");
        if (!budget || *budget < 1024)
            return std::string(
                "thinking.enabled.budget_tokens: Input should be greater than or equal to 1024");
        if (*maxTokens <= *budget)
            return "`max_tokens` must be greater than `thinking.budget_tokens`. Please consult our "
                   "documentation at https://docs.claude.com/en/docs/build-with-claude/extended-thinking"
                   "#max-tokens-and-context-window-size";
    }
    // Without thinking, or with disabled, the checks end here.
    if (thinkingType != "enabled" && thinkingType != "adaptive") return std::nullopt;

    // Thinking is on.
    if (const auto* temperature = json::member(body, "temperature");
        temperature && *temperature != bj::value(1) && *temperature != bj::value(1.0))
        return std::string(
            "`temperature` may only be set to 1 when thinking is enabled. Please consult our "
            "documentation at https://docs.claude.com/en/docs/build-with-claude/"
            "extended-thinking#feature-compatibility");
    // Any top_k is refused, whatever its value.
    if (body.contains("top_k")) return std::string("`top_k` is not supported when thinking is enabled.");
    // An absent top_p passes; one outside 0.95 to 1, such as 0.9, is refused.
    if (const auto topP = json::numberMember(body, "top_p"); topP && (*topP < 0.95 || *topP > 1))
        return std::string(
            "`top_p` must be greater than or equal to 0.95 or unset when thinking is enabled.");
    // With thinking on, only tool_choice types that do not force a call (auto, none) pass.
    if (const auto* choice = json::objectMember(body, "tool_choice")) {
        const auto type = json::stringMember(*choice, "type");
        if (type == std::string_view("any") || type == std::string_view("tool"))
            return std::string("Thinking may not be enabled when tool_choice forces tool use.");
    }

    // A tool loop under budget thinking: the last assistant message, the one whose tool calls the
    // conversation is answering, must open with the thinking that led to them.
    if (thinkingType == "enabled") {
        // Walks back to the last assistant message only. The loop breaks after checking it, or at
        // once when its content is missing or empty, so earlier assistant messages are never
        // checked. A last assistant message without tool_use passes whatever its first block is.
        for (std::size_t m = messages->size(); m-- > 0;) {
            const auto& message = messages->at(m).as_object();
            if (json::stringMember(message, "role") != std::string_view("assistant")) continue;
            const auto* content = json::arrayMember(message, "content");
            if (!content || content->empty()) break;
            bool hasToolUse = false;
            for (const auto& block : *content) hasToolUse = hasToolUse || typeOf(block) == "tool_use";
            if (hasToolUse && !isThinkingBlock(content->front()))
                return "messages." + std::to_string(m) +
                       ".content.0.type: Expected `thinking` or `redacted_thinking`, but found `" +
                       std::string(typeOf(content->front())) +
                       "`. When `thinking` is enabled, a final `assistant` message must start with a "
                       "thinking "
                       "block (preceeding the lastmost set of `tool_use` and `tool_result` blocks). We "
                       "recommend you include thinking blocks from previous turns. To avoid this "
                       "requirement, "
                       "disable `thinking`. Please consult our documentation at "
                       "https://docs.claude.com/en/docs/build-with-claude/extended-thinking";
            break;
        }
    }
    return std::nullopt;
}

// A functionCallingConfig inside toolConfig needs at least one non-empty functionDeclarations
// array across the tools; tools without that array add nothing.
Refusal geminiRefusal(std::string_view modelID, const bj::object& body) {
    if (const auto* config = json::objectMember(body, "toolConfig");
        config && config->contains("functionCallingConfig")) {
        bool declared = false;
        if (const auto* tools = json::objectArrayMember(body, "tools"))
            for (const auto& tool : *tools)
                if (const auto* declarations = json::arrayMember(tool.as_object(), "functionDeclarations"))
                    declared = declared || !declarations->empty();
        if (!declared) return std::string("Function calling config is set without function_declarations.");
    }

    // Thinking settings are checked only when generationConfig and its thinkingConfig are both
    // objects.
    if (const auto* config = json::objectMember(body, "generationConfig"))
        if (const auto* thinking = json::objectMember(*config, "thinkingConfig"))
            if (auto refusal = geminiThinkingRefusal(modelID, *thinking)) return refusal;

    // Gemini 3: within the current turn (everything after the last user content that is not only
    // function responses), the first function call of every model step carries its signature.
    if (!isGemini3(modelID)) return std::nullopt;
    const auto* contents = json::objectArrayMember(body, "contents");
    if (!contents) return std::nullopt;
    // turnStart is one past the last content that starts a turn. For example, contents of user
    // text, model, user with only function responses, and model give turnStart 1, so both model
    // contents are checked. With no such content it stays 0 and the whole history is checked.
    std::size_t turnStart = 0;
    for (std::size_t i = contents->size(); i-- > 0;) {
        if (startsTurn(contents->at(i).as_object())) {
            turnStart = i + 1;
            break;
        }
    }
    for (std::size_t i = turnStart; i < contents->size(); ++i) {
        const auto& content = contents->at(i).as_object();
        if (json::stringMember(content, "role") != std::string_view("model")) continue;
        const auto* parts = json::objectArrayMember(content, "parts");
        if (!parts) continue;
        // Only the first functionCall part of each model content is checked, and an empty
        // signature counts as missing. The position in the text is 1-based, so part index 1 is
        // reported as position 2.
        for (std::size_t p = 0; p < parts->size(); ++p) {
            const auto& part = parts->at(p).as_object();
            const auto* call = json::objectMember(part, "functionCall");
            if (!call) continue;
            const auto signature = json::stringMember(part, "thoughtSignature");
            if (!signature || signature->empty())
                return "Function call is missing a thought_signature in functionCall parts. This is required "
                       "for tools to work correctly, and missing thought_signature may lead to degraded "
                       "model "
                       "performance. Additional data, function call `default_api:" +
                       std::string(json::stringMember(*call, "name").value_or("")) + "` , position " +
                       std::to_string(p + 1) +
                       ". Please refer to https://ai.google.dev/gemini-api/docs/thought-signatures for more "
                       "details.";
            break;  // only the first call of a step carries one
        }
    }
    return std::nullopt;
}

// enable_thinking must be the boolean true to matter. Then any stream value other than boolean
// true (absent, false or a string) is refused.
Refusal dashScopeRefusal(const bj::object& body) {
    if (json::boolMember(body, "enable_thinking") == true && json::boolMember(body, "stream") != true)
        return std::string("parameter.enable_thinking must be set to false for non-streaming calls");
    return std::nullopt;
}

// Only POST requests are checked, and the query string is cut from the target before matching.
// Dispatch is by path shape: any path ending in /messages, a /v1beta/models/ path ending in
// :generateContent or :streamGenerateContent, or a chat/completions path under /compatible-mode/.
std::optional<MockResponse> providerRefusal(const MockRequest& request) {
    if (request.method != "POST") return std::nullopt;
    const std::string_view target = request.target;
    const std::string_view path = target.substr(0, target.find('?'));
    // A body that does not parse, or is not a JSON object, is never refused.
    const auto parsed = json::parse(request.body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const bj::object& body = parsed->as_object();

    if (path.ends_with("/messages")) {
        if (auto refusal = anthropicMessagesRefusal(body))
            return MockResponse::json(400, anthropicError(*refusal));
        return std::nullopt;
    }
    constexpr std::string_view kGeminiModels = "/v1beta/models/";
    if (path.starts_with(kGeminiModels) &&
        (path.ends_with(":generateContent") || path.ends_with(":streamGenerateContent"))) {
        // The model id is the text between the prefix and the last colon; for example,
        // /v1beta/models/gemini-3-pro:generateContent gives gemini-3-pro.
        std::string_view model = path.substr(kGeminiModels.size());
        model = model.substr(0, model.rfind(':'));
        if (auto refusal = geminiRefusal(model, body)) return MockResponse::json(400, geminiError(*refusal));
        return std::nullopt;
    }
    if (path.find("/compatible-mode/") != std::string_view::npos && path.ends_with("/chat/completions")) {
        if (auto refusal = dashScopeRefusal(body)) return MockResponse::json(400, dashScopeError(*refusal));
    }
    return std::nullopt;
}

}  // namespace velmo::test
