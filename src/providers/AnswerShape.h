#pragma once

#include "core/ProviderFamily.h"

#include <boost/json/fwd.hpp>

#include <string_view>

namespace velmo::providers {

// What counts as an answer from each upstream family. A 2xx answer of the right media type can
// still hold anything: an empty object, "choices" as an object, events of some other API. Only
// what has its family's form is translated: a whole answer without it is an invalid upstream
// answer, and a stream event without it is dropped (a stream none of whose events had it is an
// invalid upstream answer too). The forms are those real providers send, the sparse ones
// included: a usage-only chunk with an empty "choices" array, Anthropic's "ping", a Gemini chunk
// with only its usage.
class AnswerShape {
public:
    AnswerShape() = delete;

    // A whole answer of the family: isCompatAnswer(), isAnthropicMessage() or isGeminiAnswer().
    static bool isWholeAnswer(core::ProviderFamily family, const boost::json::object& answer);
    // The member the family's answer is in, to name in the error.
    static std::string_view answerMember(core::ProviderFamily family);

    // An OpenAI-compatible answer or chunk: "choices" is an array of objects (empty in a
    // usage-only chunk).
    static bool isCompatAnswer(const boost::json::object& answer);
    // A whole Anthropic Messages answer: "content" is an array of objects.
    static bool isAnthropicMessage(const boost::json::object& answer);
    // One Anthropic event, by its type (the event name, else the data's "type"): one of the
    // Messages API's stream events, "ping" and "error" included.
    static bool isAnthropicEvent(std::string_view type);
    // A Gemini answer or chunk: "candidates" is an array of objects, or it has a "usageMetadata"
    // object (a chunk with only the usage) or a "promptFeedback" object (a refused prompt).
    static bool isGeminiAnswer(const boost::json::object& answer);
};

}  // namespace velmo::providers
