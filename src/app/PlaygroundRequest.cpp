/*
 * Builds the chat-completions JSON body from the Playground's fields. parseMaxTokens and
 * roundedTemperature decide which optional members are sent and with what values.
 * playgroundDisplayJSON renders a body or answer for the screen.
 */
#include "app/PlaygroundRequest.h"

#include "core/json/Json.h"

#include <boost/json/array.hpp>

#include <charconv>
#include <cmath>

namespace velmo::app {

namespace bj = boost::json;

bj::object PlaygroundRequest::body() const {
    bj::object message;
    message["role"] = "user";
    message["content"] = prompt;
    bj::object body;
    body["model"] = modelID;
    body["messages"] = bj::array{std::move(message)};
    body["stream"] = streaming;
    // Example: 0.7000000001 becomes 7.000000001 times ten, rounds to 7 and is sent as 0.7.
    if (useTemperature) body["temperature"] = roundedTemperature(temperature);
    if (auto tokens = parseMaxTokens(maxTokens)) body["max_tokens"] = *tokens;
    // Any value other than "off" is sent unchanged.
    if (reasoningEffort != "off") body["reasoning_effort"] = reasoningEffort;
    return body;
}

std::optional<std::int64_t> PlaygroundRequest::parseMaxTokens(std::string_view text) {
    std::string_view digits = text;
    // The sign is skipped only for the digit check, so "-" alone and "+-5" are refused.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a leading "-" but not "+"; the range check is its own.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    // With "+" removed, "-5" gives -5, and "9223372036854775808" fails from_chars's range check
    // and gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double PlaygroundRequest::roundedTemperature(double value) {
    // std::round takes halves away from zero: 0.25 gives 2.5, then 3, then 0.3; -0.25 gives -0.3.
    return std::round(value * 10.0) / 10.0;
}

std::string playgroundDisplayJSON(const bj::value& value) {
    // "{}" is shown when writing fails.
    return core::json::writeOr(value, core::json::Style::prettySorted, "{}");
}

}  // namespace velmo::app
