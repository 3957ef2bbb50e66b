#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::providers {

// Id, creation time and shown model of one OpenAI-format answer, with the builders of its chunks
// and of the whole completion. Chunk builders return the serialised JSON text (compact, "/" as
// "\/"); a serialisation failure gives "{}".
class ChunkEmitter {
public:
    // `model` is the namespaced model id of the resolved target.
    explicit ChunkEmitter(std::string model);
    // For tests: fixed id and creation time.
    ChunkEmitter(std::string id, std::int64_t created, std::string model);

    const std::string& id() const { return m_id; }
    std::int64_t created() const { return m_created; }
    const std::string& model() const { return m_model; }

    std::string roleChunk() const;
    std::string contentChunk(std::string_view text) const;
    std::string reasoningChunk(std::string_view text) const;
    // `extras` are members the tool call carries besides the standard ones (a provider's own,
    // such as "extra_content").
    std::string toolCallStartChunk(std::int64_t toolIndex, std::string_view callID, std::string_view name,
                                   const boost::json::object& extras = {}) const;
    std::string toolCallArgumentsChunk(std::int64_t toolIndex, std::string_view fragment) const;
    std::string finishChunk(std::string_view reason) const;
    std::string usageChunk(const boost::json::object& usage) const;

    // The "chat.completion" object (unserialised); extras keys are stored last, replacing any
    // standard key of the same name.
    boost::json::object completion(boost::json::object message, std::string_view finishReason,
                                   boost::json::object usage, const boost::json::object& extras = {}) const;

    // A chunk object with one choice (index 0), the delta ({} when none) and the finish reason
    // (null when none).
    boost::json::object envelope(std::optional<boost::json::object> delta,
                                 std::optional<std::string_view> finishReason) const;

    // Serialises a chunk or completion the way every client-bound object is written.
    static std::string serialize(const boost::json::object& o);
    // The same with room for `sizeHint` bytes taken at once, so that a large text is not copied
    // into a buffer twice its size as it grows.
    static std::string serialize(const boost::json::object& o, std::size_t sizeHint);

private:
    std::string m_id;
    std::int64_t m_created;
    std::string m_model;
};

}  // namespace velmo::providers
