#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::providers {
struct ChatCompletionRequest;
struct OAIMessage;
}  // namespace velmo::providers

// Small pieces shared by the Anthropic and Gemini translations.
namespace velmo::providers::translation {

// ---- Request direction --------------------------------------------------------------------------

// The text of the "system" and "developer" messages in order, the non-empty ones joined with a
// blank line.
std::string systemText(const ChatCompletionRequest& request);

// What a translation carries of one message's "content": a string gives its text; an array of
// objects gives its "text" parts and the "url" of its "image_url" parts. Empty texts are left out.
// The views point into the message.
struct ContentPiece {
    enum class Kind { text, imageURL };
    Kind kind;
    std::string_view value;
};
std::vector<ContentPiece> contentPieces(const OAIMessage& message);

// Appends `items` to `conversation` as the list `listKey` of a {"role": role} entry. Consecutive
// items of one role share an entry: both upstream APIs want the roles to alternate. No items
// append nothing.
void appendMergingRole(boost::json::array& conversation, std::string_view role, std::string_view listKey,
                       std::vector<boost::json::object> items);

// "stop" as stop sequences: a string gives a list of one, an array of strings is kept as is;
// anything else gives nothing.
std::optional<boost::json::array> stopSequences(const boost::json::object& raw);

// "tool_choice": the strings "auto", "required" and "none", or {"function": {"name": ...}}.
// Anything else gives nothing. `functionName` (a view into `raw`) is set for `function` only.
struct ToolChoice {
    enum class Mode { automatic, required, none, function };
    Mode mode;
    std::string_view functionName;
};
std::optional<ToolChoice> toolChoice(const boost::json::object& raw);

// The "function" tools that carry a name, in order; the views point into `tools`.
struct FunctionTool {
    std::string_view name;
    std::optional<std::string_view> description;
    const boost::json::object* parameters = nullptr;  // when "parameters" is an object
};
std::vector<FunctionTool> functionTools(const boost::json::array& tools);

// ---- Answer direction ---------------------------------------------------------------------------

// One OpenAI tool call: {"id", "type": "function", "function": {"name", "arguments"}}.
boost::json::object toolCall(std::string id, std::string_view name, std::string arguments);

// The assistant message of a whole answer: "content" is null when there are tool calls and no
// text; "reasoning_content" and "tool_calls" only when there are some.
boost::json::object assistantMessage(const std::string& text, const std::string& reasoning,
                                     boost::json::array toolCalls);

// ---- Both ---------------------------------------------------------------------------------------

// a + b, held at the int64 limits: token counts come from the upstream and may be absurd.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b);

// Id for a tool call that arrived without one: "call_" followed by the first 12 characters of a
// new upper-case UUID (8 hex digits, "-", 3 hex digits).
std::string generatedToolCallID();

// Thinking budget in tokens for an OpenAI "reasoning_effort": 1024 for "minimal" and "low", 24576
// for "high", "xhigh" and "max", 8192 for any other string. "none" asks for no thinking at all and
// gives nothing.
std::optional<std::int64_t> thinkingBudget(std::string_view effort);

// An inline image from a "data:" URL: the media type is the first non-empty ";"-separated piece
// between "data:" and the first ",", else "image/png"; the data is everything after that comma,
// unchanged. Nothing when the URL does not start with "data:" or has no comma.
struct InlineImage {
    std::string mediaType;
    std::string data;
};
std::optional<InlineImage> parseDataURL(std::string_view url);

// Tool-call arguments as JSON text: the object written compactly with "/" left as is (the text is
// itself escaped again inside the chunk), "{}" if it cannot be written.
std::string argumentsText(const boost::json::object& args);

// Parses tool-call arguments; anything that is not a JSON object gives an empty object.
boost::json::object parseArguments(std::string_view text);

// Bounded collection of the streamed answer text kept for the request log. Text is appended whole
// while the preview holds fewer than `kPreviewLimit` characters (Unicode scalar values), so the
// preview may end a little above the limit and then stops growing.
inline constexpr std::size_t kPreviewLimit = 20000;
void appendToPreview(std::string& preview, std::size_t& previewLength, std::string_view text);

}  // namespace velmo::providers::translation
