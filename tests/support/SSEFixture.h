#pragma once

#include "providers/transport/SSEEvent.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmo::test {

// Reads a recorded server-sent-event transcript: "event:" and "data:" fields, events separated by
// a blank line, data lines joined with "\n", comment lines (":") ignored. Enough for fixtures; the
// product's own reader lives in the transport.
std::vector<providers::SSEEvent> parseSSETranscript(std::string_view text);

// Whole file under tests/data; fails the current test when it cannot be read.
std::string readTestData(std::string_view relativePath);

// The non-empty lines of a text.
std::vector<std::string> nonEmptyLines(std::string_view text);

}  // namespace velmo::test
