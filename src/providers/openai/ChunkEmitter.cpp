/*
 * Builds the OpenAI-format chat completion chunks and the final completion for one answer, each
 * stamped with the same id, creation time and model held by the emitter. Every chunk except the
 * usage chunk goes through envelope, which wraps one delta in a single choice at index 0; the
 * usage chunk has an empty choices array instead. Chunk builders serialise compactly with "/"
 * escaped, and a serialisation failure yields "{}".
 */
#include "providers/openai/ChunkEmitter.h"

#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"

#include <cmath>

namespace velmo::providers {

namespace bj = boost::json;

// The creation time is the current Unix time rounded down to whole seconds, so 12.7 becomes 12.
ChunkEmitter::ChunkEmitter(std::string model)
    : m_id("chatcmpl-" + core::randomHex(12)),
      m_created(static_cast<std::int64_t>(std::floor(core::toUnixSeconds(core::Clock::current().now())))),
      m_model(std::move(model)) {}

ChunkEmitter::ChunkEmitter(std::string id, std::int64_t created, std::string model)
    : m_id(std::move(id)), m_created(created), m_model(std::move(model)) {}

std::string ChunkEmitter::serialize(const bj::object& o) {
    return core::json::writeOr(o, core::json::Style::compactEscapedSlash, "{}");
}

std::string ChunkEmitter::serialize(const bj::object& o, std::size_t sizeHint) {
    try {
        std::string out;
        // Reserving `sizeHint` first lets writeTo append into one buffer without regrowth when the
        // hint is large enough.
        out.reserve(sizeHint);
        core::json::writeTo(out, o, core::json::Style::compactEscapedSlash);
        return out;
    } catch (...) {
        return "{}";  // as writeOr: the writer fails only when memory runs out
    }
}

bj::object ChunkEmitter::envelope(std::optional<bj::object> delta,
                                  std::optional<std::string_view> finishReason) const {
    bj::object choice;
    choice["index"] = 0;
    // With no delta, the choice still carries "delta":{}. finish_reason is always present and null
    // unless given, so finishChunk("stop") gives {"index":0,"delta":{},"finish_reason":"stop"}.
    choice["delta"] = delta ? std::move(*delta) : bj::object{};
    if (finishReason)
        choice["finish_reason"] = *finishReason;
    else
        choice["finish_reason"] = nullptr;
    bj::object o;
    o["id"] = m_id;
    o["object"] = "chat.completion.chunk";
    o["created"] = m_created;
    o["model"] = m_model;
    o["choices"] = bj::array{std::move(choice)};
    return o;
}

std::string ChunkEmitter::roleChunk() const {
    return serialize(envelope(bj::object{{"role", "assistant"}, {"content", ""}}, std::nullopt));
}

std::string ChunkEmitter::contentChunk(std::string_view text) const {
    return serialize(envelope(bj::object{{"content", text}}, std::nullopt));
}

std::string ChunkEmitter::reasoningChunk(std::string_view text) const {
    return serialize(envelope(bj::object{{"reasoning_content", text}}, std::nullopt));
}

std::string ChunkEmitter::toolCallStartChunk(std::int64_t toolIndex, std::string_view callID,
                                             std::string_view name, const bj::object& extras) const {
    bj::object call{{"index", toolIndex},
                    {"id", callID},
                    {"type", "function"},
                    {"function", bj::object{{"name", name}, {"arguments", ""}}}};
    // Extras are copied after the standard members, so an extras key equal to one of them replaces
    // it.
    for (const auto& member : extras) call[member.key()] = member.value();
    return serialize(envelope(bj::object{{"tool_calls", bj::array{std::move(call)}}}, std::nullopt));
}

std::string ChunkEmitter::toolCallArgumentsChunk(std::int64_t toolIndex, std::string_view fragment) const {
    // Later fragments carry only the index and the argument text, the start chunk having given
    // arguments as "", so a client joins a call's fragments by index.
    bj::object call{{"index", toolIndex}, {"function", bj::object{{"arguments", fragment}}}};
    return serialize(envelope(bj::object{{"tool_calls", bj::array{std::move(call)}}}, std::nullopt));
}

std::string ChunkEmitter::finishChunk(std::string_view reason) const {
    return serialize(envelope(std::nullopt, reason));
}

std::string ChunkEmitter::usageChunk(const bj::object& usage) const {
    bj::object o;
    o["id"] = m_id;
    o["object"] = "chat.completion.chunk";
    o["created"] = m_created;
    o["model"] = m_model;
    // The usage chunk has an empty choices array and no delta.
    o["choices"] = bj::array{};
    o["usage"] = usage;
    return serialize(o);
}

bj::object ChunkEmitter::completion(bj::object message, std::string_view finishReason, bj::object usage,
                                    const bj::object& extras) const {
    bj::object choice;
    choice["index"] = 0;
    choice["message"] = std::move(message);
    // Here finish_reason is always a string, never null.
    choice["finish_reason"] = finishReason;
    bj::object o;
    o["id"] = m_id;
    o["object"] = "chat.completion";
    o["created"] = m_created;
    o["model"] = m_model;
    o["choices"] = bj::array{std::move(choice)};
    o["usage"] = std::move(usage);
    for (const auto& kv : extras) o[kv.key()] = kv.value();
    return o;
}

}  // namespace velmo::providers
