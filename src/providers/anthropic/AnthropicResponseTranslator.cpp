/*
 * Turns Anthropic Messages answers into OpenAI chat-completion output through a ChunkEmitter. A
 * whole response is folded by translateResponse into one assistant message, with a mapped finish
 * reason and normalized usage. A stream goes event by event through StreamMachine::consume, in
 * arrival order. The machine keeps the tool index, the current block, the token counts and the
 * progress flags, and returns for each event the payloads to send and whether the stream is
 * finished. For a tool loop, the machine also keeps the thinking blocks and tool-call IDs to read
 * afterwards through toolLoopThinking; the thinking is capped at kLargestKeptThinking and dropped
 * all together once it grows past that cap.
 */
#include "providers/anthropic/AnthropicResponseTranslator.h"

#include "core/json/Json.h"
#include "providers/AnswerShape.h"
#include "providers/TranslationHelpers.h"
#include "providers/transport/SSEEvent.h"

// The answer direction: whole Messages responses and streamed Messages events to OpenAI output.

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

// 0 whenever intMember gives nothing for the key.
std::int64_t intOrZero(const bj::object& o, std::string_view key) {
    return json::intMember(o, key).value_or(0);
}

// One answer's thinking is kept for its tool loop only up to this size.
constexpr std::size_t kLargestKeptThinking = 1024 * 1024;

}  // namespace

// Takes from a whole response its thinking and redacted_thinking blocks, copied whole, and the IDs
// of its tool_use blocks; tool_use blocks without an "id" add none. No size cap applies here.
AnthropicResponseTranslator::ToolLoopThinking AnthropicResponseTranslator::toolLoopThinking(
    const bj::object& response) {
    ToolLoopThinking out;
    const auto* blocks = json::objectArrayMember(response, "content");
    if (!blocks) return out;
    for (const auto& b : *blocks) {
        const auto& block = b.get_object();
        const auto type = json::stringMember(block, "type");
        if (type == std::string_view("thinking") || type == std::string_view("redacted_thinking"))
            out.blocks.push_back(block);
        else if (type == std::string_view("tool_use"))
            if (auto id = json::stringMember(block, "id")) out.toolCallIDs.emplace_back(*id);
    }
    return out;
}

AnthropicResponseTranslator::ToolLoopThinking AnthropicResponseTranslator::StreamMachine::toolLoopThinking()
    const {
    // Once the cap was passed, no thinking is returned, but the tool-call IDs still are.
    if (m_thinkingTooLarge) return ToolLoopThinking{{}, m_toolCallIDs};
    return ToolLoopThinking{m_thinkingBlocks, m_toolCallIDs};
}

// Missing or unknown reasons, such as "end_turn" or "stop_sequence", map to "stop".
std::string_view AnthropicResponseTranslator::finishReason(std::optional<std::string_view> stopReason) {
    if (!stopReason) return "stop";
    if (*stopReason == "max_tokens" || *stopReason == "model_context_window_exceeded") return "length";
    if (*stopReason == "tool_use") return "tool_calls";
    if (*stopReason == "refusal") return "content_filter";
    return "stop";
}

// The prompt count includes both cache reads and cache writes. Example: input 10, cache read 100,
// cache write 5 and output 20 give prompt 115, completion 20, total 135 and cached_tokens 100.
bj::object AnthropicResponseTranslator::normalizedUsage(const bj::object& usage) {
    const auto input = intOrZero(usage, "input_tokens");
    const auto cacheRead = intOrZero(usage, "cache_read_input_tokens");
    const auto cacheWrite = intOrZero(usage, "cache_creation_input_tokens");
    const auto output = intOrZero(usage, "output_tokens");
    const auto prompt = translation::saturatingSum(translation::saturatingSum(input, cacheRead), cacheWrite);
    bj::object out{{"prompt_tokens", prompt},
                   {"completion_tokens", output},
                   {"total_tokens", translation::saturatingSum(prompt, output)}};
    if (cacheRead >= 1) out["prompt_tokens_details"] = bj::object{{"cached_tokens", cacheRead}};
    return out;
}

bj::object AnthropicResponseTranslator::translateResponse(const bj::object& response,
                                                          const ChunkEmitter& emitter) {
    std::string text;
    std::string reasoning;
    bj::array toolCalls;
    // Texts and thinking are joined in block order with no separator, and redacted_thinking blocks
    // are ignored. A tool_use block without "id" gets a generated one, a missing "name" becomes
    // "", and a non-object "input" becomes "{}".
    if (const auto* blocks = json::objectArrayMember(response, "content")) {
        for (const auto& b : *blocks) {
            const auto& block = b.get_object();
            const auto type = json::stringMember(block, "type");
            if (!type) continue;
            if (*type == "text") {
                text += json::stringMember(block, "text").value_or("");
            } else if (*type == "thinking") {
                reasoning += json::stringMember(block, "thinking").value_or("");
            } else if (*type == "tool_use") {
                const auto id = json::stringMember(block, "id");
                const auto* input = json::objectMember(block, "input");
                toolCalls.push_back(
                    translation::toolCall(id ? std::string(*id) : translation::generatedToolCallID(),
                                          json::stringMember(block, "name").value_or(""),
                                          input ? translation::argumentsText(*input) : std::string("{}")));
            }
        }
    }

    auto message = translation::assistantMessage(text, reasoning, std::move(toolCalls));
    const auto* usage = json::objectMember(response, "usage");
    // A response without "usage" reports zero for every count.
    return emitter.completion(std::move(message), finishReason(json::stringMember(response, "stop_reason")),
                              normalizedUsage(usage ? *usage : bj::object{}));
}

AnthropicResponseTranslator::StreamMachine::StreamMachine(ChunkEmitter chunkEmitter, bool withUsage)
    : emitter(std::move(chunkEmitter)), includeUsage(withUsage) {}

AnthropicResponseTranslator::StreamMachine::Output AnthropicResponseTranslator::StreamMachine::consume(
    const SSEEvent& event) {
    Output out;
    // An event whose data is not a JSON object is ignored whole and sets no flag.
    auto parsed = json::parse(event.data);
    if (!parsed || !parsed->is_object()) return out;
    sawJSONObject = true;
    const bj::object& data = parsed->get_object();

    // The "event:" name decides; an unnamed event falls back to the data's own "type".
    std::string_view type;
    if (event.event && !event.event->empty())
        type = *event.event;
    else
        type = json::stringMember(data, "type").value_or("");
    // Only the first error is kept; a later one does not replace it. Either way the stream is
    // reported finished and no payload is sent. Without usable upstream words, the error is
    // classified as a 502 from the stream with no message.
    if (type == "error" || AnswerShape::errorMember(data)) {
        // An "error" event, or an "error" member where an event should be: the upstream's own
        // words when it gave them; an error all the same when it did not.
        if (!upstreamError)
            upstreamError = AnswerShape::streamError(core::ProviderID::anthropic, data)
                                .value_or(ProviderError::inStream(502, core::ProviderID::anthropic, {}, {}));
        out.done = true;
        return out;
    }
    // Data that is not a recognized Anthropic event returns here, before any flag is set.
    if (!AnswerShape::isAnthropicEvent(type, data)) return out;
    sawAnswerEvent = true;
    // A "ping" counts as an answer event but not as the start of the message.
    if (type != "ping") messageBegan = true;

    if (type == "message_start") {
        if (const auto* message = json::objectMember(data, "message")) {
            if (const auto* usage = json::objectMember(*message, "usage")) {
                // The prompt count is built as in normalizedUsage: input plus cache reads plus
                // cache writes.
                cachedTokens = intOrZero(*usage, "cache_read_input_tokens");
                promptTokens = translation::saturatingSum(
                    translation::saturatingSum(intOrZero(*usage, "input_tokens"), cachedTokens),
                    intOrZero(*usage, "cache_creation_input_tokens"));
            }
        }
        // The role chunk is sent even when "message" or its usage is missing.
        out.payloads.push_back(emitter.roleChunk());
    } else if (type == "content_block_start") {
        const auto* block = json::objectMember(data, "content_block");
        if (!block) return out;
        const auto blockType = json::stringMember(*block, "type");
        // A thinking block that started but never saw its content_block_stop is discarded here.
        m_thinkingBlock.reset();
        if (!keepsToolLoopThinking) {
            // Thinking is kept only for a request whose answer may call tools.
        } else if (blockType == std::string_view("thinking")) {
            // Kept whole (text and signature) for the next request of a tool loop.
            m_thinkingBlock = *block;
            m_thinkingText = json::stringMember(*block, "thinking").value_or("");
        } else if (blockType == std::string_view("redacted_thinking")) {
            // A redacted block is complete at its start. It adds no text bytes, and only its
            // "data" and "signature" count toward the cap.
            keepThinking(*block, 0);
        }
        if (blockType == std::string_view("tool_use")) {
            // The index moves on before the start chunk, so each tool_use block gets a new index,
            // which its later argument deltas reuse.
            ++toolIndex;
            currentBlockIsTool = true;
            const auto id = json::stringMember(*block, "id");
            // Only IDs sent by the upstream are recorded; generated ones are not, so there can be
            // fewer IDs than tool calls.
            if (id) m_toolCallIDs.emplace_back(*id);
            out.payloads.push_back(emitter.toolCallStartChunk(
                toolIndex, id ? std::string(*id) : translation::generatedToolCallID(),
                json::stringMember(*block, "name").value_or("")));
        } else {
            currentBlockIsTool = false;
        }
    } else if (type == "content_block_delta") {
        if (const auto* delta = json::objectMember(data, "delta")) contentBlockDelta(*delta, out.payloads);
    } else if (type == "content_block_stop") {
        currentBlockIsTool = false;
        // The text gathered from the deltas is written back into the kept block, whose signature
        // came from signature_delta, and counted by its byte size.
        if (m_thinkingBlock) {
            (*m_thinkingBlock)["thinking"] = m_thinkingText;
            keepThinking(*m_thinkingBlock, m_thinkingText.size());
            m_thinkingBlock.reset();
            m_thinkingText.clear();
        }
    } else if (type == "message_delta") {
        if (const auto* usage = json::objectMember(data, "usage"))
            if (auto output = json::intMember(*usage, "output_tokens")) completionTokens = *output;
        const auto* delta = json::objectMember(data, "delta");
        if (!delta) return out;
        const auto stopReason = json::stringMember(*delta, "stop_reason");
        // A message_delta without a stop reason still updates the completion count but sends
        // nothing.
        if (!stopReason) return out;
        const auto reason = finishReason(stopReason);
        finishReasonSent = std::string(reason);
        out.payloads.push_back(emitter.finishChunk(reason));
    } else if (type == "message_stop") {
        // The usage chunk is sent only on message_stop, and only when usage was asked for; cache
        // details are added only for a positive count.
        if (includeUsage) {
            bj::object usage{{"prompt_tokens", promptTokens},
                             {"completion_tokens", completionTokens},
                             {"total_tokens", translation::saturatingSum(promptTokens, completionTokens)}};
            if (cachedTokens > 0)
                usage["prompt_tokens_details"] = bj::object{{"cached_tokens", cachedTokens}};
            out.payloads.push_back(emitter.usageChunk(usage));
        }
        messageStopped = true;
        out.done = true;
    }
    // Marks that something beyond the role chunk was sent. The early returns above carry no
    // payloads, and error events return before reaching this line.
    if (type != "message_start" && !out.payloads.empty()) sentContent = true;
    return out;
}

void AnthropicResponseTranslator::StreamMachine::contentBlockDelta(const bj::object& delta,
                                                                   std::vector<std::string>& out) {
    const auto type = json::stringMember(delta, "type");
    if (!type) return;
    if (*type == "text_delta") {
        const auto text = json::stringMember(delta, "text").value_or("");
        // The preview is fed from every text delta, whatever the emitter does with it.
        translation::appendToPreview(textPreview, m_previewLength, text);
        if (!text.empty()) out.push_back(emitter.contentChunk(text));
    } else if (*type == "input_json_delta") {
        const auto fragment = json::stringMember(delta, "partial_json").value_or("");
        // Argument fragments are forwarded only while the current block is a tool_use, under the
        // index that block was given.
        if (!fragment.empty() && currentBlockIsTool)
            out.push_back(emitter.toolCallArgumentsChunk(toolIndex, fragment));
    } else if (*type == "thinking_delta") {
        const auto text = json::stringMember(delta, "thinking").value_or("");
        // The check counts the bytes already kept, the current block's text and the new delta.
        // Example: 1,000,000 kept, 48,000 in the current block and a 600-byte delta make
        // 1,048,600, which is over 1,048,576, so everything is dropped. The reasoning chunk is
        // still sent either way.
        if (m_thinkingBlock && !m_thinkingTooLarge) {
            if (m_thinkingBytes + m_thinkingText.size() + text.size() > kLargestKeptThinking)
                dropKeptThinking();
            else
                m_thinkingText += text;
        }
        if (!text.empty()) out.push_back(emitter.reasoningChunk(text));
    } else if (*type == "signature_delta") {
        // Each signature_delta replaces the previous signature, so the last one wins.
        if (m_thinkingBlock)
            (*m_thinkingBlock)["signature"] = json::stringMember(delta, "signature").value_or("");
    }
}

void AnthropicResponseTranslator::StreamMachine::keepThinking(const bj::object& block,
                                                              std::size_t textBytes) {
    if (m_thinkingTooLarge) return;
    // Text bytes, "data" and "signature" all count toward the cap; passing it drops the blocks
    // kept earlier too.
    m_thinkingBytes += textBytes + json::stringMember(block, "data").value_or("").size() +
                       json::stringMember(block, "signature").value_or("").size();
    if (m_thinkingBytes > kLargestKeptThinking) {
        dropKeptThinking();
        return;
    }
    m_thinkingBlocks.push_back(block);
}

void AnthropicResponseTranslator::StreamMachine::dropKeptThinking() {
    // Nothing shown clears this flag, so after the first drop the rest of the stream keeps no
    // thinking, and toolLoopThinking returns only IDs.
    m_thinkingTooLarge = true;
    m_thinkingBlock.reset();
    m_thinkingText.clear();
    // Releases the buffer's memory as well as its contents.
    m_thinkingText.shrink_to_fit();
    m_thinkingBlocks.clear();
}

}  // namespace velmo::providers
