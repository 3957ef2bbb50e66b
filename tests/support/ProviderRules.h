#pragma once

#include "support/MockUpstream.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmo::test {

// The request rules of the providers' APIs that the gateway's bodies have to meet, as the providers
// document them (tests/data/provider-rules.md names the source of each). Each check gives the
// provider's own refusal message for a body that the real API answers with 400, or nothing for a
// body it accepts. Only rules that the gateway's translations can run into are checked; the mock
// upstream applies them to every request it gets, so a body that regresses fails the test that
// sent it.

// Anthropic Messages API ("/messages").
std::optional<std::string> anthropicMessagesRefusal(const boost::json::object& body);
// Gemini generateContent / streamGenerateContent for `modelID` (from the request path).
std::optional<std::string> geminiRefusal(std::string_view modelID, const boost::json::object& body);
// Alibaba DashScope's OpenAI-compatible chat completions ("/compatible-mode/").
std::optional<std::string> dashScopeRefusal(const boost::json::object& body);

// The 400 answer, in the provider's own error shape, that the real API gives to `request`; nothing
// when the request complies or is not one of the three APIs above.
std::optional<MockResponse> providerRefusal(const MockRequest& request);

}  // namespace velmo::test
