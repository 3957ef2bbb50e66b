#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::app {

// What the Playground's controls hold when the user sends: one user message to one model, with the
// optional sampling parameters. Builds the chat-completions body the Playground posts to the
// running gateway. Pure value type.
struct PlaygroundRequest {
    std::string modelID;  // namespaced ("openai/gpt-5.6-sol"), sent unchanged
    std::string prompt;   // sent as typed, untrimmed
    bool streaming = true;
    bool useTemperature = false;
    double temperature = 1.0;
    std::string maxTokens;                // as typed; sent only when it reads as a whole number
    std::string reasoningEffort = "off";  // "off", "low", "medium" or "high"

    // The body: "model", "messages" (one user message), "stream", then "temperature" (only while
    // useTemperature is on, rounded to one decimal), "max_tokens" (only when maxTokens parses) and
    // "reasoning_effort" (unless "off"), in that insertion order.
    boost::json::object body() const;

    // `text` exactly (no trimming): an optional "+" or "-", then one or more ASCII digits, within
    // the signed 64-bit range. Anything else is nothing.
    static std::optional<std::int64_t> parseMaxTokens(std::string_view text);
    // The slider's value to one decimal, halves away from zero: 0.30000000000000004 gives 0.3.
    static double roundedTemperature(double value);
};

// How the Playground shows JSON: indented, one member per line, the keys of every object sorted,
// numbers in their shortest exact form (0.7 stays 0.7).
std::string playgroundDisplayJSON(const boost::json::value& value);

}  // namespace velmo::app
