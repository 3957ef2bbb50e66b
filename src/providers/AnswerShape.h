#pragma once

#include "core/ProviderFamily.h"
#include "core/ProviderID.h"
#include "providers/ProviderError.h"

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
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

    // What keeps a whole answer of the family from being one, in the words of the error: its
    // answer member missing or not an array of objects, an entry of it not in the family's form,
    // or its usage not an object. Nothing for an answer.
    //  - OpenAI-compatible: every choice has a "message" object whose members have the types an
    //    answer is read as ("role", "reasoning_content" and "refusal" strings, "content" a string
    //    or an array of content parts, "tool_calls" an array of objects; each may be null), and a
    //    string "finish_reason" (or null); "usage" an object (or null). "choices" may be empty.
    //  - Anthropic: "content" is an array of blocks whose "type" is a string, the known types
    //    carrying their members typed ("text"; "thinking" and "signature"; "data"; "id", "name"
    //    and an "input" object); "stop_reason" a string (or null); "usage" an object.
    //  - Gemini: the rule of isGeminiAnswer().
    static std::optional<std::string> wholeAnswerFault(core::ProviderFamily family,
                                                       const boost::json::object& answer);

    // An OpenAI-compatible stream chunk: "choices" is an array (empty in a usage-only chunk) of
    // choices that each have a "delta" object or a "finish_reason" string, and the members an
    // answer is read from have their types: "finish_reason" a string, "usage" an object, and the
    // delta's members those of a whole answer's message (each may be null).
    static bool isCompatChunk(const boost::json::object& chunk);
    // One Anthropic stream event of type `type` (the event name, else the data's "type"): one of
    // the Messages API's events (an "error" event is read by streamError() instead) whose data is
    // that event's. Its "type", when present, names the same event; the members the event is read
    // from have their types ("message", "content_block", "delta" and "usage" objects, the block
    // typed as a whole answer's blocks are, the texts inside the delta strings, "stop_reason" a
    // string or null); and the data names its event or holds one of those members.
    static bool isAnthropicEvent(std::string_view type, const boost::json::object& data);
    // A Gemini answer or chunk: "candidates" is an array of candidates whose "content" is an
    // object with "parts" an array of objects ("text" a string, "thought" a Boolean,
    // "thoughtSignature" a string, "functionCall" an object with a string "name" and an object
    // "args") and whose "finishReason" is a string; or, without candidates, it has a
    // "usageMetadata" object (a chunk with only the usage) or a "promptFeedback" object (a refused
    // prompt). "usageMetadata", when present, is an object.
    static bool isGeminiAnswer(const boost::json::object& answer);

    // The "error" member of `data` when it says there is an error: present and neither null nor
    // false (upstreams that always send the member write either for "no error"). Any other value,
    // true, a number, a text, an array or an object, is an error.
    static const boost::json::value* errorMember(const boost::json::object& data);
    // The error an upstream sent where an answer should be, when `data` holds one: an
    // errorMember(), in place of or beside the answer, in a stream event or as a whole answer (a
    // 2xx body {"error": ...}). Anthropic's "error" events carry the same member. An
    // error object is classified like the same failure answered over HTTP: by its "code" when that
    // is an HTTP error status, else by its type as the Messages API's error types name statuses,
    // else as a 502; it carries the upstream's "message" and its "type" (Gemini's "status"), each
    // cut to ProviderError::kMaxUpstreamTextBytes. An error text is a 502 with that text; an error
    // of any other kind (a number, an array, true) a 502 with none.
    static std::optional<ProviderError> streamError(core::ProviderID provider,
                                                    const boost::json::object& data);
    // The error a whole 2xx body holds in place of an answer (streamError() of the object it
    // parses into), read from its text where that is cheap: a body of at most `mostBytes` that
    // names an "error" member. Anything else (larger, not JSON, no error) gives nothing.
    static std::optional<ProviderError> errorInBody(core::ProviderID provider, std::string_view body,
                                                    std::size_t mostBytes);
};

}  // namespace velmo::providers
