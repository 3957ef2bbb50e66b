#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small pieces shared by the Anthropic and Gemini translations.
namespace velmo::providers::translation {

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
