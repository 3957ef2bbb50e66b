/*
 * Test helpers that turn recorded text into test inputs. parseSSETranscript walks a transcript
 * line by line, collecting one event's fields until a blank line ends it. readTestData loads a
 * file from the folder named by VELMO_TEST_DATA_DIR at build time. nonEmptyLines splits text at
 * '\n'.
 */
#include "support/SSEFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace velmo::test {

std::vector<providers::SSEEvent> parseSSETranscript(std::string_view text) {
    std::vector<providers::SSEEvent> events;
    std::optional<std::string> name;
    std::optional<std::string> data;
    // Emits an event only if at least one data line was seen, so an "event:" field with no data is
    // dropped. Both fields are reset either way, so a name never carries over into the next event.
    auto flush = [&] {
        if (data) events.push_back(providers::SSEEvent{name, *data});
        name.reset();
        data.reset();
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When no '\n' remains, the rest of the text is the last line and the view empties, which
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Dropping a trailing CR lets CRLF transcripts parse the same as LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line.front() == ':') continue;
        const auto colon = line.find(':');
        const std::string_view field = line.substr(0, colon);
        // A line with no colon is a field name with an empty value. Only one leading space is
        // removed, so "data:  x" keeps " x".
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        if (field == "event") {
            name = std::string(value);
        } else if (field == "data") {
            // Data lines "a" then "b" in one event give the data "a\nb".
            if (data)
                data->append("\n").append(value);
            else
                data = std::string(value);
        }
    }
    // Emits the last event when the transcript ends without a blank line after it.
    flush();
    return events;
}

std::string readTestData(std::string_view relativePath) {
    const std::string path = std::string(VELMO_TEST_DATA_DIR) + "/" + std::string(relativePath);
    std::ifstream in(path, std::ios::binary);
    // This is an EXPECT, not an ASSERT, so the test goes on running and gets an empty string back.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Lines keep any CR, so a line holding only "\r" counts as non-empty.
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

}  // namespace velmo::test
