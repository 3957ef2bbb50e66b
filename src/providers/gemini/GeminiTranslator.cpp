#include "providers/gemini/GeminiTranslator.h"

#include "core/AIModel.h"
#include "core/json/Json.h"
#include "providers/TranslationHelpers.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <map>

// The request direction: one parsed OpenAI chat request to one generateContent body.

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

// The thought signature Gemini documents for a function call whose real signature is unknown.
constexpr std::string_view kUnknownThoughtSignature = "skip_thought_signature_validator";

// The budget of a "medium" effort, for models whose thinking cannot be turned off.
constexpr std::int64_t kThinkingBudgetThatCannotBeOff = 8192;

std::optional<bj::object> functionCallPart(const bj::object& call) {
    const auto* function = json::objectMember(call, "function");
    if (!function) return std::nullopt;
    const auto name = json::stringMember(*function, "name");
    if (!name) return std::nullopt;
    bj::object functionCall{
        {"name", *name},
        {"args", translation::parseArguments(json::stringMember(*function, "arguments").value_or("{}"))}};
    if (auto id = json::stringMember(call, "id")) functionCall["id"] = *id;
    bj::object part{{"functionCall", std::move(functionCall)}};
    // The signature of the answer that made the call travels back with it.
    if (const auto* extra = json::objectMember(call, "extra_content"))
        if (const auto* google = json::objectMember(*extra, "google"))
            if (auto signature = json::stringMember(*google, "thought_signature");
                signature && !signature->empty())
                part["thoughtSignature"] = *signature;
    return part;
}

// Gemini 3 refuses a step of a tool loop whose first function call comes back without its thought
// signature. Where the real one is not known (a client that dropped it, or a call made by another
// provider of a fallback chain) the documented placeholder lets the request validate.
void signUnsignedSteps(bj::array& contents) {
    for (auto& c : contents) {
        auto& content = c.as_object();
        if (json::stringMember(content, "role") != std::string_view("model")) continue;
        auto* parts = content.if_contains("parts");
        if (!parts || !parts->is_array()) continue;
        for (auto& p : parts->as_array()) {
            auto* part = p.if_object();
            if (!part || !part->contains("functionCall")) continue;
            if (!json::stringMember(*part, "thoughtSignature"))
                (*part)["thoughtSignature"] = kUnknownThoughtSignature;
            break;  // only the first call of a step carries a signature
        }
    }
}

bj::object functionResponsePart(const OAIMessage& message,
                                const std::map<std::string, std::string, std::less<>>& names) {
    const std::string callID(message.toolCallID().value_or(""));
    const std::string text = message.flattenedText();
    auto parsed = json::parse(text);
    bj::object response;
    if (parsed && parsed->is_object())
        response = std::move(parsed->get_object());
    else
        response = bj::object{{"result", text}};
    const auto named = names.find(callID);
    bj::object functionResponse{{"name", named != names.end() ? named->second : callID},
                                {"response", std::move(response)}};
    if (!callID.empty()) functionResponse["id"] = callID;
    return bj::object{{"functionResponse", std::move(functionResponse)}};
}

// The thinking configuration for a reasoning effort of "none": the least thinking the model takes.
// Leaving the configuration out would not do: 2.5 models then think dynamically and 3.x models at
// their default level, more than at any effort. A budget of 0 turns thinking off where the model
// allows it (2.5 Flash and Flash-Lite); 3.x models take no budget of 0 and think at least at
// their lowest level ("low" for Pro, "minimal" for the others); a Pro model of 2.5 cannot stop
// thinking and keeps the medium budget. Thinking that runs anyway is shown, not billed unseen.
bj::object leastThinking(std::string_view modelID) {
    const bool pro = modelID.find("-pro") != std::string_view::npos;
    if (modelID.starts_with("gemini-3"))
        return bj::object{{"thinkingLevel", pro ? "low" : "minimal"}, {"includeThoughts", true}};
    if (pro) return bj::object{{"thinkingBudget", kThinkingBudgetThatCannotBeOff}, {"includeThoughts", true}};
    return bj::object{{"thinkingBudget", 0}};
}

bj::object generationConfig(const ChatCompletionRequest& request, const core::AIModel& model) {
    const bj::object& raw = request.raw;
    bj::object config;
    auto copyNumber = [&](std::string_view from, std::string_view to) {
        if (const auto* v = json::member(raw, from); v && json::asNumber(*v)) config[to] = *v;
    };
    copyNumber("temperature", "temperature");
    copyNumber("top_p", "topP");
    if (auto topK = json::intMember(raw, "top_k")) config["topK"] = *topK;
    if (auto maxTokens = request.maxTokens()) config["maxOutputTokens"] = *maxTokens;
    if (auto seed = json::intMember(raw, "seed")) config["seed"] = *seed;
    copyNumber("presence_penalty", "presencePenalty");
    copyNumber("frequency_penalty", "frequencyPenalty");

    if (auto stop = translation::stopSequences(raw)) config["stopSequences"] = std::move(*stop);

    if (const auto* format = json::objectMember(raw, "response_format")) {
        const auto type = json::stringMember(*format, "type");
        if (type == std::string_view("json_object")) {
            config["responseMimeType"] = "application/json";
        } else if (type == std::string_view("json_schema")) {
            config["responseMimeType"] = "application/json";
            if (const auto* schema = json::objectMember(*format, "json_schema"))
                if (const auto* s = json::member(*schema, "schema")) config["responseJsonSchema"] = *s;
        }
    }

    if (model.capabilities.reasoning) {
        if (auto effort = json::stringMember(raw, "reasoning_effort")) {
            if (auto budget = translation::thinkingBudget(*effort))
                config["thinkingConfig"] = bj::object{{"thinkingBudget", *budget}, {"includeThoughts", true}};
            else
                config["thinkingConfig"] = leastThinking(model.id);
        }
    }
    return config;
}

bj::array functionDeclarations(const bj::array& tools) {
    bj::array out;
    for (const auto& function : translation::functionTools(tools)) {
        bj::object declaration{{"name", function.name}};
        if (function.description) declaration["description"] = *function.description;
        if (function.parameters) {
            bj::object schema = *function.parameters;
            if (auto it = schema.find("$schema"); it != schema.end()) schema.stable_erase(it);
            declaration["parameters"] = std::move(schema);
        }
        out.push_back(std::move(declaration));
    }
    return out;
}

std::optional<bj::object> functionCallingConfig(const bj::object& raw) {
    using Mode = translation::ToolChoice::Mode;
    const auto choice = translation::toolChoice(raw);
    if (!choice) return std::nullopt;
    switch (choice->mode) {
        case Mode::automatic:
            return bj::object{{"mode", "AUTO"}};
        case Mode::required:
            return bj::object{{"mode", "ANY"}};
        case Mode::none:
            return bj::object{{"mode", "NONE"}};
        case Mode::function:
            return bj::object{{"mode", "ANY"}, {"allowedFunctionNames", bj::array{choice->functionName}}};
    }
    return std::nullopt;
}

}  // namespace

std::vector<bj::object> GeminiTranslator::parts(const OAIMessage& message) {
    std::vector<bj::object> out;
    for (const auto& piece : translation::contentPieces(message)) {
        if (piece.kind == translation::ContentPiece::Kind::text) {
            out.push_back(bj::object{{"text", piece.value}});
        } else if (auto inlineImage = translation::parseDataURL(piece.value)) {
            // Only inline images can be passed on; an image by address is left out.
            out.push_back(bj::object{{"inlineData", bj::object{{"mimeType", inlineImage->mediaType},
                                                               {"data", inlineImage->data}}}});
        }
    }
    return out;
}

bj::object GeminiTranslator::buildRequest(const ChatCompletionRequest& request, const core::AIModel& model) {
    const std::string system = translation::systemText(request);

    // Tool results name their function by the id of the call they answer.
    std::map<std::string, std::string, std::less<>> functionNames;
    for (const auto& m : request.messages) {
        const auto* calls = m.toolCalls();
        if (!calls) continue;
        for (const auto& c : *calls) {
            const auto& call = c.get_object();
            const auto id = json::stringMember(call, "id");
            const auto* function = json::objectMember(call, "function");
            if (!id || !function) continue;
            if (auto name = json::stringMember(*function, "name")) functionNames[std::string(*id)] = *name;
        }
    }

    // Consecutive parts of one role share a content.
    bj::array contents;
    auto append = [&contents](std::string_view role, std::vector<bj::object> parts) {
        translation::appendMergingRole(contents, role, "parts", std::move(parts));
    };
    for (const auto& m : request.messages) {
        if (m.role == "user") {
            append("user", parts(m));
        } else if (m.role == "assistant") {
            auto list = parts(m);
            if (const auto* calls = m.toolCalls())
                for (const auto& c : *calls)
                    if (auto part = functionCallPart(c.get_object())) list.push_back(std::move(*part));
            append("model", std::move(list));
        } else if (m.role == "tool") {
            std::vector<bj::object> list;
            list.push_back(functionResponsePart(m, functionNames));
            append("user", std::move(list));
        }
    }

    if (model.id.starts_with("gemini-3")) signUnsignedSteps(contents);

    bj::object body;
    body["contents"] = std::move(contents);
    if (!system.empty())
        body["systemInstruction"] = bj::object{{"parts", bj::array{bj::object{{"text", system}}}}};
    if (auto config = generationConfig(request, model); !config.empty())
        body["generationConfig"] = std::move(config);
    // The API refuses a function-calling configuration without function declarations, so a
    // "tool_choice" goes up only beside declared functions.
    if (const auto* tools = request.tools()) {
        auto declarations = functionDeclarations(*tools);
        if (!declarations.empty()) {
            body["tools"] = bj::array{bj::object{{"functionDeclarations", std::move(declarations)}}};
            if (auto config = functionCallingConfig(request.raw))
                body["toolConfig"] = bj::object{{"functionCallingConfig", std::move(*config)}};
        }
    }
    return body;
}

bool GeminiTranslator::hasRemoteImageURL(const ChatCompletionRequest& request) {
    for (const auto& m : request.messages) {
        const auto* elements = json::objectArrayMember(m.json, "content");
        if (!elements) continue;
        for (const auto& e : *elements) {
            const auto& element = e.get_object();
            if (json::stringMember(element, "type") != std::string_view("image_url")) continue;
            const auto* image = json::objectMember(element, "image_url");
            if (!image) continue;
            const auto url = json::stringMember(*image, "url");
            if (url && !url->starts_with("data:")) return true;
        }
    }
    return false;
}

}  // namespace velmo::providers
