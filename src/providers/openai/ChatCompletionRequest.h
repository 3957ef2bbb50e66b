#pragma once

#include "core/Result.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::providers {

// One inbound message: its role and the whole message object as received, inside the request's
// `raw` (not a copy: the messages are most of a large body).
struct OAIMessage {
    std::string role;
    const boost::json::object& json;

    // "content" when a string; else the "text" of its text parts joined with "\n"; else "".
    std::string flattenedText() const;
    // "tool_calls" when it is an array of objects.
    const boost::json::array* toolCalls() const;
    // "tool_call_id" when it is a string.
    std::optional<std::string_view> toolCallID() const;
};

// The parsed body of a POST /v1/chat/completions. Only what every path needs is checked; the
// whole object is kept in `raw` so translators read the members they understand from there.
struct ChatCompletionRequest {
    boost::json::object raw;
    std::string model;
    std::vector<OAIMessage> messages;  // each refers to its object in `raw`, which is never changed
    bool stream = false;
    bool includeUsage = false;

    ChatCompletionRequest() = default;
    // A copy's messages refer to the copy's own `raw`.
    ChatCompletionRequest(const ChatCompletionRequest& other);
    ChatCompletionRequest& operator=(const ChatCompletionRequest& other);
    // A moved `raw` keeps its elements where they are, so the messages still refer to them.
    ChatCompletionRequest(ChatCompletionRequest&&) noexcept = default;
    ChatCompletionRequest& operator=(ChatCompletionRequest&&) noexcept = default;

    struct ParseError {
        enum class Kind { missing, invalid, notAnObject };
        Kind kind;
        std::string name;    // the parameter (missing, invalid)
        std::string detail;  // invalid only

        std::string errorDescription() const;
        // The parameter the error names, for the answer's "param"; none for notAnObject.
        std::optional<std::string> param() const;
    };

    static Result<ChatCompletionRequest, ParseError> parse(std::string_view body);

    // "tools" is an array of objects with at least one element.
    bool hasTools() const;
    // "tools" when it is an array of objects.
    const boost::json::array* tools() const;
    // "max_completion_tokens" when integral, else "max_tokens" when integral.
    std::optional<std::int64_t> maxTokens() const;
    // Some message's "content" (an array of objects) has a part of type "image_url".
    bool hasImageContent() const;
};

}  // namespace velmo::providers
