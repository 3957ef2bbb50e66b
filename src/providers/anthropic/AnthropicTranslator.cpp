#include "providers/anthropic/AnthropicTranslator.h"

#include "core/AIModel.h"
#include "core/json/Json.h"
#include "core/text/ASCII.h"
#include "core/text/UTF8.h"
#include "providers/TranslationHelpers.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <algorithm>
#include <regex>

// The request direction: one parsed OpenAI chat request to one Messages body.

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

constexpr std::string_view kJSONModeInstruction =
    "You must respond with valid JSON only \xE2\x80\x94 no prose, no markdown fences.";

// The smallest nucleus the Messages API accepts beside thinking.
constexpr double kLowestTopPWithThinking = 0.95;

bj::object textBlock(std::string_view text) {
    return bj::object{{"type", "text"}, {"text", text}};
}

// An inline image whose type the API does not take keeps its type here; the chat pipeline refuses
// such a request before it is sent (AnthropicTranslator::imageTypeRefusal).
bj::object imageBlock(std::string_view url) {
    if (auto inlineImage = translation::parseDataURL(url)) {
        const auto mediaType = AnthropicTranslator::imageMediaType(inlineImage->mediaType);
        return bj::object{{"type", "image"},
                          {"source", bj::object{{"type", "base64"},
                                                {"media_type", mediaType.value_or(inlineImage->mediaType)},
                                                {"data", inlineImage->data}}}};
    }
    return bj::object{{"type", "image"}, {"source", bj::object{{"type", "url"}, {"url", url}}}};
}

bj::object toolUseBlock(const bj::object& call) {
    const auto& function = *json::objectMember(call, "function");
    const auto id = json::stringMember(call, "id");
    const auto name = json::stringMember(function, "name");
    const auto arguments = json::stringMember(function, "arguments");
    return bj::object{
        {"type", "tool_use"},
        {"id", id ? std::string(*id) : translation::generatedToolCallID()},
        {"name", name ? *name : std::string_view("unknown")},
        {"input", translation::parseArguments(arguments ? *arguments : std::string_view("{}"))}};
}

std::optional<bj::object> toolChoice(const bj::object& raw) {
    using Mode = translation::ToolChoice::Mode;
    const auto choice = translation::toolChoice(raw);
    if (!choice) return std::nullopt;
    switch (choice->mode) {
        case Mode::automatic:
            return bj::object{{"type", "auto"}};
        case Mode::required:
            return bj::object{{"type", "any"}};
        case Mode::none:
            return bj::object{{"type", "none"}};
        case Mode::function:
            return bj::object{{"type", "tool"}, {"name", choice->functionName}};
    }
    return std::nullopt;
}

bj::array convertTools(const bj::array& tools) {
    bj::array out;
    for (const auto& function : translation::functionTools(tools)) {
        bj::object tool;
        tool["name"] = function.name;
        if (function.description) tool["description"] = *function.description;
        if (function.parameters)
            tool["input_schema"] = *function.parameters;
        else
            tool["input_schema"] = bj::object{{"type", "object"}, {"properties", bj::object{}}};
        out.push_back(std::move(tool));
    }
    return out;
}

// The Messages API refuses a stop sequence without a character other than white space (an empty
// one included), and the whole request with it; such entries are left out, the others kept as
// written. Nothing when none is left.
std::optional<bj::array> stopSequences(const bj::object& raw) {
    auto stop = translation::stopSequences(raw);
    if (!stop) return std::nullopt;
    bj::array kept;
    for (auto& sequence : *stop)
        if (!core::text::trimWhiteSpaceAndNewlines(sequence.get_string()).empty())
            kept.push_back(std::move(sequence));
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool isForcedToolChoice(const bj::object& choice) {
    const auto type = json::stringMember(choice, "type");
    return type == std::string_view("any") || type == std::string_view("tool");
}

// A thinking object asks for thinking unless its type is "disabled".
bool thinkingIsOn(const bj::object& thinking) {
    return json::stringMember(thinking, "type") != std::string_view("disabled");
}

bool isThinkingBlock(const bj::value& block) {
    const auto type = json::stringMember(block.as_object(), "type");
    return type == std::string_view("thinking") || type == std::string_view("redacted_thinking");
}

// Whether the last assistant message has tool calls but does not start with a thinking block.
bool lastAssistantCallsToolsWithoutThinking(const bj::array& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const auto& message = it->as_object();
        if (json::stringMember(message, "role") != std::string_view("assistant")) continue;
        const auto* content = json::objectArrayMember(message, "content");
        if (!content || content->empty()) return false;
        bool callsTools = false;
        for (const auto& block : *content)
            callsTools =
                callsTools || json::stringMember(block.as_object(), "type") == std::string_view("tool_use");
        return callsTools && !isThinkingBlock(content->front());
    }
    return false;
}

// Takes the replayed thinking out again when the request goes without thinking.
void dropThinkingBlocks(bj::array& messages) {
    for (auto& m : messages) {
        auto* content = m.as_object().if_contains("content");
        if (!content || !content->is_array()) continue;
        auto& blocks = content->as_array();
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(), isThinkingBlock), blocks.end());
    }
}

}  // namespace

std::optional<std::string_view> AnthropicTranslator::imageMediaType(std::string_view mediaType) {
    static constexpr std::string_view kAccepted[] = {"image/jpeg", "image/png", "image/gif", "image/webp"};
    const std::string lowered = core::text::asciiLowercased(mediaType);
    if (lowered == "image/jpg") return kAccepted[0];
    for (const auto accepted : kAccepted)
        if (lowered == accepted) return accepted;
    return std::nullopt;
}

std::optional<std::string> AnthropicTranslator::imageTypeRefusal(const ChatCompletionRequest& request) {
    for (const auto& m : request.messages) {
        if (m.role != "user" && m.role != "assistant") continue;  // the roles whose images are sent
        for (const auto& piece : translation::contentPieces(m)) {
            if (piece.kind != translation::ContentPiece::Kind::imageURL) continue;
            const auto inlineImage = translation::parseDataURL(piece.value);
            if (inlineImage && !imageMediaType(inlineImage->mediaType)) return std::string(kImageTypeRefusal);
        }
    }
    return std::nullopt;
}

bool AnthropicTranslator::usesAdaptiveThinking(std::string_view modelID) {
    static const std::regex kFifthGeneration("claude-(opus|sonnet|haiku|fable)-5");
    static const std::regex kLateFourthGeneration("claude-(opus|sonnet|haiku)-4-(7|8|9)");
    return std::regex_search(modelID.begin(), modelID.end(), kFifthGeneration) ||
           std::regex_search(modelID.begin(), modelID.end(), kLateFourthGeneration);
}

std::vector<bj::object> AnthropicTranslator::contentBlocks(const OAIMessage& message) {
    std::vector<bj::object> blocks;
    for (const auto& piece : translation::contentPieces(message)) {
        if (piece.kind == translation::ContentPiece::Kind::text)
            blocks.push_back(textBlock(piece.value));
        else
            blocks.push_back(imageBlock(piece.value));
    }
    return blocks;
}

bj::object AnthropicTranslator::buildRequest(const ChatCompletionRequest& request, const core::AIModel& model,
                                             const ThinkingLookup& priorThinking) {
    const bj::object& raw = request.raw;
    const std::int64_t requestedMaxTokens =
        request.maxTokens().value_or(model.maxOutputTokens.value_or(4096));
    std::int64_t maxTokens = requestedMaxTokens;

    std::string system = translation::systemText(request);
    if (const auto* format = json::objectMember(raw, "response_format")) {
        const auto type = json::stringMember(*format, "type");
        if (type == std::string_view("json_object") || type == std::string_view("json_schema")) {
            if (!system.empty()) system += "\n\n";
            system += kJSONModeInstruction;
        }
    }

    auto choice = toolChoice(raw);
    // {"type": "none"} has no "disable_parallel_tool_use" member: with no tool call allowed there is
    // nothing to run in parallel, and the Messages API refuses the member there.
    if (json::boolMember(raw, "parallel_tool_calls") == false && request.hasTools()) {
        if (!choice) choice = bj::object{{"type", "auto"}};
        if (json::stringMember(*choice, "type") != std::string_view("none"))
            (*choice)["disable_parallel_tool_use"] = true;
    }

    // Extended thinking: the client's own "thinking" object wins; otherwise a reasoning effort on a
    // reasoning model asks for adaptive thinking or a budget (an effort of "none" asks for none).
    std::optional<bj::object> thinking;
    if (const auto* requested = json::objectMember(raw, "thinking")) {
        thinking = *requested;
    } else if (model.capabilities.reasoning) {
        if (auto effort = json::stringMember(raw, "reasoning_effort")) {
            if (auto budget = translation::thinkingBudget(*effort)) {
                if (usesAdaptiveThinking(model.id)) {
                    thinking = bj::object{{"type", "adaptive"}};
                } else {
                    thinking = bj::object{{"type", "enabled"}, {"budget_tokens", *budget}};
                    if (maxTokens <= *budget) maxTokens = *budget + 4096;
                }
            }
        }
    }
    // The Messages API refuses thinking beside a forced tool choice: the tool contract the client
    // asked for wins and thinking is left out (the budget's raise of max_tokens with it).
    if (thinking && thinkingIsOn(*thinking) && choice && isForcedToolChoice(*choice)) {
        thinking.reset();
        maxTokens = requestedMaxTokens;
    }

    // Consecutive blocks of one role share a message: the Messages API wants the roles to alternate.
    // With thinking on, the thinking that led to an earlier answer's tool calls goes back in front
    // of them when it is known (an OpenAI-format client has no place to keep it).
    const bool replayThinking = thinking && thinkingIsOn(*thinking) && priorThinking;
    bj::array messages;
    auto append = [&messages](std::string_view role, std::vector<bj::object> blocks) {
        translation::appendMergingRole(messages, role, "content", std::move(blocks));
    };
    for (const auto& m : request.messages) {
        if (m.role == "user") {
            append("user", contentBlocks(m));
        } else if (m.role == "assistant") {
            std::vector<bj::object> blocks;
            std::optional<bj::array> prior;
            if (const auto* calls = m.toolCalls(); calls && replayThinking) {
                for (const auto& c : *calls) {
                    if (auto id = json::stringMember(c.get_object(), "id")) prior = priorThinking(*id);
                    if (prior) break;
                }
            }
            if (prior)
                for (auto& block : *prior)
                    if (block.is_object()) blocks.push_back(std::move(block.as_object()));
            for (auto& block : contentBlocks(m)) blocks.push_back(std::move(block));
            if (const auto* calls = m.toolCalls()) {
                for (const auto& c : *calls) {
                    const auto& call = c.get_object();
                    if (!json::objectMember(call, "function")) continue;
                    blocks.push_back(toolUseBlock(call));
                }
            }
            append("assistant", std::move(blocks));
        } else if (m.role == "tool") {
            const auto id = m.toolCallID();
            std::vector<bj::object> blocks;
            blocks.push_back(bj::object{{"type", "tool_result"},
                                        {"tool_use_id", id ? *id : std::string_view()},
                                        {"content", m.flattenedText()}});
            append("user", std::move(blocks));
        }
    }
    if (messages.empty() ||
        json::stringMember(messages.front().as_object(), "role") != std::string_view("user")) {
        messages.insert(messages.begin(),
                        bj::object{{"role", "user"}, {"content", bj::array{textBlock("(continue)")}}});
    }

    // Under budget thinking the last assistant message of a tool loop must open with the thinking
    // that led to its calls. When that thinking is unknown the request goes without thinking
    // (and without the budget's raise of max_tokens) rather than be refused.
    if (thinking && json::stringMember(*thinking, "type") == std::string_view("enabled") &&
        lastAssistantCallsToolsWithoutThinking(messages)) {
        thinking.reset();
        maxTokens = requestedMaxTokens;
        dropThinkingBlocks(messages);
    }

    // With thinking on the Messages API also refuses temperature, top_k and a top_p below 0.95.
    const bool thinkingOn = thinking && thinkingIsOn(*thinking);

    bj::object body;
    body["model"] = model.id;
    body["max_tokens"] = maxTokens;
    body["messages"] = std::move(messages);
    if (!system.empty()) body["system"] = system;

    if (const auto* temperature = json::member(raw, "temperature"); !thinkingOn && temperature) {
        if (auto value = json::asNumber(*temperature))
            body["temperature"] = *value > 1.0 ? bj::value(1.0) : *temperature;
    }
    if (const auto* topP = json::member(raw, "top_p"); topP) {
        if (auto value = json::asNumber(*topP); value && (!thinkingOn || *value >= kLowestTopPWithThinking))
            body["top_p"] = *topP;
    }
    if (auto topK = json::intMember(raw, "top_k"); !thinkingOn && topK) body["top_k"] = *topK;

    if (auto stop = stopSequences(raw)) body["stop_sequences"] = std::move(*stop);
    if (auto user = json::stringMember(raw, "user")) body["metadata"] = bj::object{{"user_id", *user}};

    if (const auto* tools = request.tools()) body["tools"] = convertTools(*tools);
    if (choice) body["tool_choice"] = std::move(*choice);
    if (thinking) body["thinking"] = std::move(*thinking);
    body["stream"] = request.stream;
    return body;
}

}  // namespace velmo::providers
