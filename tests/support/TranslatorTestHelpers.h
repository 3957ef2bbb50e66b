#pragma once

#include "providers/openai/ChatCompletionRequest.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace velmo::test {

// Parses JSON text; fails the current test (and gives null) when it is not JSON.
boost::json::value parseJSON(std::string_view text);

// Parses an inbound chat request body; fails the current test (and gives an empty request) when
// it is refused.
providers::ChatCompletionRequest chatRequest(std::string_view body);

// A chat request body with one user message "Hi" and the given extra top-level members (a
// comma-separated list of `"key":value`, or empty).
std::string requestWithMembers(std::string_view members);

// The compact JSON text of a value, "/" as is.
std::string compactJSON(const boost::json::value& v);

}  // namespace velmo::test
