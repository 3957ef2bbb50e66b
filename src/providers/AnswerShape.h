#pragma once

#include "core/ProviderFamily.h"
#include "core/ProviderID.h"
#include "providers/ProviderError.h"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string_view>

namespace velmo::providers {

// What counts as an answer from each upstream family, and what as the upstream's error instead of
// one. A 2xx answer of the right media type can still hold anything: an empty object, "choices" as
// an object, events of some other API, members of the wrong types. Only what has its family's form
// is translated: a whole answer without it is an invalid upstream answer, and a stream event
// without it is dropped (a stream none of whose events had it is an invalid upstream answer too).
// The forms are those real providers send, the sparse ones included: a usage-only chunk with an
// empty "choices" array, Anthropic's "ping", a Gemini chunk with only its usage.
class AnswerShape {
public:
    AnswerShape() = delete;

    // A whole answer of the family: isCompatAnswer(), isAnthropicMessage() or isGeminiAnswer().
    static bool isWholeAnswer(core::ProviderFamily family, const boost::json::object& answer);
    // The member the family's answer is in, to name in the error.
    static std::string_view answerMember(core::ProviderFamily family);

    // An OpenAI-compatible whole answer: "choices" is an array of objects.
    static bool isCompatAnswer(const boost::json::object& answer);
    // An OpenAI-compatible stream chunk: "choices" is an array (empty in a usage-only chunk) of
    // choices that each have a "delta" object or a "finish_reason" string, and the members an
    // answer is read from have their types: "finish_reason" a string, "usage" an object, and in
    // the delta "role" a string, "content" a string or an array of content parts,
    // "reasoning_content" a string and "tool_calls" an array of objects (each may be null).
    static bool isCompatChunk(const boost::json::object& chunk);
    // A whole Anthropic Messages answer: "content" is an array of objects.
    static bool isAnthropicMessage(const boost::json::object& answer);
    // One Anthropic stream event of type `type` (the event name, else the data's "type"): one of
    // the Messages API's events (an "error" event is read by streamError() instead) whose data is
    // that event's. Its "type", when present, names the same event; the members the event is read
    // from have their types ("message", "content_block", "delta" and "usage" objects, the texts
    // and names inside them strings, "stop_reason" a string or null); and the data names its event
    // or holds one of those members.
    static bool isAnthropicEvent(std::string_view type, const boost::json::object& data);
    // A Gemini answer or chunk: "candidates" is an array of candidates whose "content" is an
    // object with "parts" an array of objects ("text" a string, "functionCall" an object) and
    // whose "finishReason" is a string; or, without candidates, it has a "usageMetadata" object
    // (a chunk with only the usage) or a "promptFeedback" object (a refused prompt).
    static bool isGeminiAnswer(const boost::json::object& answer);

    // The error an upstream sent inside its answer stream, when `data` holds one: an "error"
    // object (or text) in place of, or beside, the answer. Anthropic's "error" events carry the
    // same member. It is classified like the same failure answered over HTTP: by its "code" when
    // that is an HTTP error status, else by its type as the Messages API's error types name
    // statuses, else as a 502. It carries the upstream's "message" and its "type" (Gemini's
    // "status").
    static std::optional<ProviderError> streamError(core::ProviderID provider,
                                                    const boost::json::object& data);
};

}  // namespace velmo::providers
