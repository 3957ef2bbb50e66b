/*
 * Checks that SSELineReader splits a server-sent event stream into named or unnamed events the
 * same way no matter how the bytes are chunked. Each fixture body is fed whole, split at every
 * position and byte by byte, with finish called at the end to flush a last event that lacks its
 * blank line.
 */
#include "providers/transport/SSELineReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using velmo::providers::SSEEvent;
using velmo::providers::SSELineReader;

namespace {

// Each invalid input byte becomes one copy of this sequence, as the repair fixture shows.
const std::string kReplacement = "\xEF\xBF\xBD";

SSEEvent named(std::string name, std::string data) {
    return {std::move(name), std::move(data)};
}
SSEEvent unnamed(std::string data) {
    return {std::nullopt, std::move(data)};
}

// finish runs once after all chunks, so an event still pending at the end is emitted.
std::vector<SSEEvent> readAll(const std::vector<std::string_view>& chunks) {
    SSELineReader reader;
    std::vector<SSEEvent> out;
    for (auto c : chunks) reader.feed(c, out);
    reader.finish(out);
    return out;
}

struct Fixture {
    const char* name;
    std::string body;
    std::vector<SSEEvent> expected;
};

// An event with no data dispatches only if it has an event line; a lone data: line gives nothing.
// Only the CR right before a LF is dropped, so a CR elsewhere stays in the data.
std::vector<Fixture> fixtures() {
    return {
        {"named event", "event: message_start\ndata: {\"a\":1}\n\n", {named("message_start", "{\"a\":1}")}},
        {"no space after colon", "data:x\n\n", {unnamed("x")}},
        {"only one leading space removed", "data:  x\n\n", {unnamed(" x")}},
        {"data lines joined", "data: a\ndata: b\n\n", {unnamed("a\nb")}},
        {"name without data", "event: ping\n\n", {named("ping", "")}},
        {"empty name counts", "event:\n\n", {named("", "")}},
        {"name trimmed", "event: \t a b \t\ndata: x\n\n", {named("a b", "x")}},
        {"empty data dispatches nothing", "data:\n\n", {}},
        {"comments, ids and other case ignored",
         ": keep-alive\nid: 7\nretry: 10\nData: no\n data: no\ndata: a\n\n",
         {unnamed("a")}},
        {"blank lines alone", "\n\n\n", {}},
        {"last event without line feed", "data: 1\n\ndata: [DONE]", {unnamed("1"), unnamed("[DONE]")}},
        {"last event without blank line", "event: e\ndata: x\n", {named("e", "x")}},
        {"CRLF endings", "data: a\r\n\r\ndata: b\r\n\r\n", {unnamed("a"), unnamed("b")}},
        {"only the CR before LF dropped", "data: a\r\r\n\n", {unnamed("a\r")}},
        {"CR inside a line", "data: a\rdata: b\n\n", {unnamed("a\rdata: b")}},
        {"CR at the very end stays", "data: a\r", {unnamed("a\r")}},
        {"name reset after dispatch", "event: a\ndata: 1\n\ndata: 2\n\n", {named("a", "1"), unnamed("2")}},
        {"invalid UTF-8 repaired", "data: \xFF\xFE\n\n", {unnamed(kReplacement + kReplacement)}},
        {"multi-byte characters kept whole",
         "data: \xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80\n\n",
         {unnamed("\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80")}},
        {"openai stream",
         "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3}}\n\ndata: [DONE]\n\n",
         {unnamed("{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}"),
          unnamed("{\"choices\":[],\"usage\":{\"prompt_tokens\":3}}"), unnamed("[DONE]")}},
    };
}

}  // namespace

// Every fixture gives the same events whole, cut once at every byte, and fed one byte at a time.
TEST(SSELineReader, FixturesAtEveryByteBoundary) {
    for (const auto& f : fixtures()) {
        const std::string_view body = f.body;
        EXPECT_EQ(readAll({body}), f.expected) << f.name;
        // cut runs to body.size() inclusive, so the empty chunk is tried both first and last.
        for (std::size_t cut = 0; cut <= body.size(); ++cut)
            EXPECT_EQ(readAll({body.substr(0, cut), body.substr(cut)}), f.expected)
                << f.name << " cut at " << cut;
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
        EXPECT_EQ(readAll(bytes), f.expected) << f.name << " byte by byte";
    }
}

TEST(SSELineReader, EventsArriveAsSoonAsTheirBlankLineDoes) {
    SSELineReader reader;
    std::vector<SSEEvent> out;
    reader.feed("data: a\n", out);
    EXPECT_TRUE(out.empty());
    // The blank line completes the first event during this feed; the trailing data: b stays
    // buffered because finish is never called.
    reader.feed("\ndata: b", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], unnamed("a"));
}
