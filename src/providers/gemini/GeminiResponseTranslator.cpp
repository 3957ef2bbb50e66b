/*
 * Translates answers from Gemini's generateContent API into OpenAI chat-completion output, as a
 * whole object or as a stream of chunk payloads. translateResponse reads only the first
 * candidate's parts and splits them into visible text, thought text and function calls, then hands
 * them to the ChunkEmitter with a mapped finish reason and usage. For streams, a StreamMachine is
 * fed one SSE event at a time through consume, which returns payloads and records state: role
 * sent, last tool index, finish sent, last usage, upstream error and block reason. finalPayloads
 * is called once after the last event to close the stream. finishReason and normalizedUsage serve
 * both paths.
 */
#include "providers/gemini/GeminiResponseTranslator.h"

#include "core/json/Json.h"
#include "providers/AnswerShape.h"
#include "providers/TranslationHelpers.h"
#include "providers/transport/SSEEvent.h"

// The answer direction: whole generateContent responses and streamed events to OpenAI output.

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

// The pieces of one Gemini functionCall part, in the form the tool-call builders and emitter take.
struct FunctionCallFields {
    std::string id;
    std::string name;
    std::string arguments;
    // The members that carry the part's thought signature on the client's tool call, when it has
    // one: {"extra_content": {"google": {"thought_signature": ...}}}, as Gemini's own
    // OpenAI-compatible endpoint writes it, so a client that sends the call back sends it too.
    bj::object extras;
};

// A call without "id" gets a generated id, a missing name becomes "", and absent or non-object
// "args" become "{}". The thought signature is read from the enclosing part, not from the call.
FunctionCallFields functionCallFields(const bj::object& part, const bj::object& call) {
    const auto id = json::stringMember(call, "id");
    const auto* args = json::objectMember(call, "args");
    FunctionCallFields fields{id ? std::string(*id) : translation::generatedToolCallID(),
                              std::string(json::stringMember(call, "name").value_or("")),
                              args ? translation::argumentsText(*args) : std::string("{}"),
                              {}};
    // An empty signature adds no extras, so nothing is echoed back for it.
    if (auto signature = json::stringMember(part, "thoughtSignature"); signature && !signature->empty())
        fields.extras["extra_content"] =
            bj::object{{"google", bj::object{{"thought_signature", *signature}}}};
    return fields;
}

// The first candidate, or nothing when "candidates" holds none.
const bj::object* firstCandidate(const bj::object& response) {
    const auto* candidates = json::objectArrayMember(response, "candidates");
    if (!candidates || candidates->empty()) return nullptr;
    return &candidates->front().get_object();
}

// Null when there is no candidate, no "content" object or no usable "parts" array; callers then
// skip their part loops.
const bj::array* candidateParts(const bj::object* candidate) {
    if (!candidate) return nullptr;
    const auto* content = json::objectMember(*candidate, "content");
    return content ? json::objectArrayMember(*content, "parts") : nullptr;
}

}  // namespace

std::string_view GeminiResponseTranslator::finishReason(std::optional<std::string_view> reason,
                                                        bool hasFunctionCall) {
    // A function call takes precedence: "MAX_TOKENS" together with a call still gives
    // "tool_calls". An absent reason, or any value not listed below, gives "stop".
    if (hasFunctionCall) return "tool_calls";
    if (!reason) return "stop";
    if (*reason == "MAX_TOKENS") return "length";
    if (*reason == "SAFETY" || *reason == "PROHIBITED_CONTENT" || *reason == "BLOCKLIST" ||
        *reason == "SPII" || *reason == "IMAGE_SAFETY" || *reason == "RECITATION")
        return "content_filter";
    return "stop";
}

// Absent counts read as 0, and completion tokens include thoughts. For example, prompt 100,
// candidates 40 and thoughts 25 give completion 65, total 165 and reasoning_tokens 25. The details
// objects appear only for counts of at least 1.
bj::object GeminiResponseTranslator::normalizedUsage(const bj::object& usageMetadata) {
    const auto prompt = json::intMember(usageMetadata, "promptTokenCount").value_or(0);
    const auto candidates = json::intMember(usageMetadata, "candidatesTokenCount").value_or(0);
    const auto thoughts = json::intMember(usageMetadata, "thoughtsTokenCount").value_or(0);
    const auto cached = json::intMember(usageMetadata, "cachedContentTokenCount");
    const auto completion = translation::saturatingSum(candidates, thoughts);
    bj::object out{{"prompt_tokens", prompt},
                   {"completion_tokens", completion},
                   {"total_tokens", translation::saturatingSum(prompt, completion)}};
    if (cached && *cached >= 1) out["prompt_tokens_details"] = bj::object{{"cached_tokens", *cached}};
    if (thoughts >= 1) out["completion_tokens_details"] = bj::object{{"reasoning_tokens", thoughts}};
    return out;
}

// Reports a block only when there is no candidate at all; a response with candidates yields
// nothing, even if it carries "promptFeedback".
std::optional<std::string> GeminiResponseTranslator::blockReason(const bj::object& response) {
    if (firstCandidate(response)) return std::nullopt;
    const auto* feedback = json::objectMember(response, "promptFeedback");
    if (!feedback) return std::nullopt;
    if (auto reason = json::stringMember(*feedback, "blockReason")) return std::string(*reason);
    return std::nullopt;
}

bj::object GeminiResponseTranslator::translateResponse(const bj::object& response,
                                                       const ChunkEmitter& emitter) {
    const auto* candidate = firstCandidate(response);
    std::string text;
    std::string reasoning;
    bj::array toolCalls;
    // A single part can add both text and a function call; parts beyond the first candidate are
    // never read.
    if (const auto* parts = candidateParts(candidate)) {
        for (const auto& p : *parts) {
            const auto& part = p.get_object();
            if (auto t = json::stringMember(part, "text")) {
                // Only an explicit true counts as thought; an absent or false "thought" makes the
                // text visible content.
                if (json::boolMember(part, "thought") == true)
                    reasoning += *t;
                else
                    text += *t;
            }
            if (const auto* call = json::objectMember(part, "functionCall")) {
                auto fields = functionCallFields(part, *call);
                bj::object toolCall =
                    translation::toolCall(std::move(fields.id), fields.name, std::move(fields.arguments));
                // The signature members go onto the top level of the tool-call object, beside its
                // id and function.
                for (auto& member : fields.extras) toolCall[member.key()] = std::move(member.value());
                toolCalls.push_back(std::move(toolCall));
            }
        }
    }

    // Taken before toolCalls is moved into the message.
    const bool hasFunctionCall = !toolCalls.empty();
    auto message = translation::assistantMessage(text, reasoning, std::move(toolCalls));

    const auto reason = candidate ? json::stringMember(*candidate, "finishReason") : std::nullopt;
    const auto* usage = json::objectMember(response, "usageMetadata");
    // A missing "usageMetadata" falls back to an empty object, which gives all-zero usage.
    return emitter.completion(std::move(message), finishReason(reason, hasFunctionCall),
                              normalizedUsage(usage ? *usage : bj::object{}));
}

GeminiResponseTranslator::StreamMachine::StreamMachine(ChunkEmitter chunkEmitter, bool withUsage)
    : emitter(std::move(chunkEmitter)), includeUsage(withUsage) {}

std::vector<std::string> GeminiResponseTranslator::StreamMachine::consume(const SSEEvent& event) {
    std::vector<std::string> out;
    // Data that is not JSON, or not an object, is dropped without changing any state.
    auto parsed = json::parse(event.data);
    if (!parsed || !parsed->is_object()) return out;
    sawJSONObject = true;
    const bj::object& data = parsed->get_object();

    // {"error": {"code", "message", "status"}}: classified like the same error as an answer.
    if (auto error = AnswerShape::streamError(core::ProviderID::gemini, data)) {
        // Only the first in-stream error is kept; later ones are dropped as well and yield no
        // payload.
        if (!upstreamError) upstreamError = std::move(error);
        return out;
    }
    // Marks sawJSONObject but emits nothing for objects not in the answer form.
    if (!AnswerShape::isGeminiAnswer(data)) return out;
    sawAnswerEvent = true;

    // Counts the role chunk pushed by this call, so that a role chunk alone does not set
    // sentContent.
    const std::size_t roleChunks = roleSent ? 0 : 1;
    if (!roleSent) {
        roleSent = true;
        out.push_back(emitter.roleChunk());
    }

    // Each usageMetadata replaces the previous one. promptTokens keeps the last value that was
    // present, while completionTokens is recomputed each time.
    if (const auto* usage = json::objectMember(data, "usageMetadata")) {
        lastUsage = *usage;
        if (auto prompt = json::intMember(*usage, "promptTokenCount")) promptTokens = *prompt;
        completionTokens =
            translation::saturatingSum(json::intMember(*usage, "candidatesTokenCount").value_or(0),
                                       json::intMember(*usage, "thoughtsTokenCount").value_or(0));
    }

    const auto* candidate = firstCandidate(data);
    if (const auto* parts = candidateParts(candidate)) {
        for (const auto& p : *parts) {
            const auto& part = p.get_object();
            // Empty text emits no chunk; only visible text is fed to the preview.
            if (auto text = json::stringMember(part, "text"); text && !text->empty()) {
                if (json::boolMember(part, "thought") == true) {
                    out.push_back(emitter.reasoningChunk(*text));
                } else {
                    translation::appendToPreview(textPreview, m_previewLength, *text);
                    out.push_back(emitter.contentChunk(*text));
                }
            }
            if (const auto* call = json::objectMember(part, "functionCall")) {
                // toolIndex starts at -1, so the first call gets index 0. Each call goes out as a
                // start chunk followed by one chunk holding its full arguments.
                ++toolIndex;
                auto fields = functionCallFields(part, *call);
                out.push_back(emitter.toolCallStartChunk(toolIndex, fields.id, fields.name, fields.extras));
                out.push_back(emitter.toolCallArgumentsChunk(toolIndex, fields.arguments));
            }
        }
    }

    // Only one finish chunk is ever emitted; later finish reasons are ignored. toolIndex >= 0
    // means a call was sent anywhere in the stream, even in an earlier event.
    if (!finishSent) {
        if (const auto reason = candidate ? json::stringMember(*candidate, "finishReason") : std::nullopt) {
            finishSent = true;
            out.push_back(emitter.finishChunk(finishReason(reason, toolIndex >= 0)));
        } else if (auto refused = blockReason(data)) {
            // The provider refused the prompt: end as filtered rather than as an empty success.
            blockedReason = std::move(refused);
            finishSent = true;
            out.push_back(emitter.finishChunk("content_filter"));
        }
    }
    // True when this event produced anything beyond the role chunk.
    if (out.size() > roleChunks) sentContent = true;
    return out;
}

std::vector<std::string> GeminiResponseTranslator::StreamMachine::finalPayloads() {
    std::vector<std::string> out;
    // Runs only when no finish chunk was sent, whether from a finish reason or from a block.
    if (!finishSent) {
        finishSent = true;
        // A stream that carried function calls but no finish reason still ends as a tool call.
        out.push_back(emitter.finishChunk(toolIndex >= 0 ? "tool_calls" : "stop"));
    }
    if (includeUsage) {
        // consume sets promptTokens and completionTokens only together with lastUsage. So in a
        // stream driven only by consume, the estimated branch reports zeros, flagged under
        // "x_velmo".
        if (lastUsage) {
            out.push_back(emitter.usageChunk(normalizedUsage(*lastUsage)));
        } else {
            out.push_back(emitter.usageChunk(
                bj::object{{"prompt_tokens", promptTokens},
                           {"completion_tokens", completionTokens},
                           {"total_tokens", translation::saturatingSum(promptTokens, completionTokens)},
                           {"x_velmo", bj::object{{"usage_estimated", true}}}}));
        }
    }
    return out;
}

}  // namespace velmo::providers
