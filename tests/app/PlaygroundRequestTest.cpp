// The Playground's request body from its controls, and the reading of the gateway's answers
// (event stream line by line, or whole) into the transcript the screen shows.
#include "app/PlaygroundAnswerReader.h"
#include "app/PlaygroundRequest.h"
#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using velmo::app::PlaygroundAnswerReader;
using velmo::app::PlaygroundRequest;

namespace {

// Writes with no whitespace so that a whole request body can be checked against one literal string
// in a single EXPECT_EQ.
std::string compact(const boost::json::object& o) {
    return velmo::core::json::write(o, velmo::core::json::Style::compact);
}

}  // namespace

// Each case starts from the same model ID and the prompt "Hi" and changes one control. The
// expected bodies show "model", "messages" and "stream" always present. The optional keys appear
// only when their control asks for them, and in the order temperature, max_tokens,
// reasoning_effort, as the "every key" case shows.
TEST(PlaygroundRequest, BodyFollowsEachControl) {
    struct Case {
        const char* name;
        void (*edit)(PlaygroundRequest&);
        std::string body;  // compact, insertion order
    };
    // The prefix shared by every expected body except the whitespace prompt case, which has to
    // spell out its own message content.
    const std::string head = R"({"model":"openai/gpt-5.6-sol","messages":[{"role":"user","content":"Hi"}],)";
    const std::vector<Case> cases = {
        {"defaults", [](PlaygroundRequest&) {}, head + R"("stream":true})"},
        {"whole answer", [](PlaygroundRequest& r) { r.streaming = false; }, head + R"("stream":false})"},
        {"prompt of spaces sent as typed", [](PlaygroundRequest& r) { r.prompt = "  \n "; },
         R"({"model":"openai/gpt-5.6-sol","messages":[{"role":"user","content":"  \n "}],"stream":true})"},
        {"temperature off ignores the slider", [](PlaygroundRequest& r) { r.temperature = 1.7; },
         head + R"("stream":true})"},
        {"temperature on",
         [](PlaygroundRequest& r) {
             // The slider value reaches the body only with useTemperature set; 1.7 without the
             // flag leaves no "temperature" key.
             r.useTemperature = true;
             r.temperature = 0.7;
         },
         head + R"("stream":true,"temperature":0.7})"},
        {"temperature rounded to one decimal",
         [](PlaygroundRequest& r) {
             // 0.1 + 0.2 is just above 0.3 in binary, and the body still says 0.3, so rounding to
             // one decimal happens before the number is stored.
             r.useTemperature = true;
             r.temperature = 0.1 + 0.2;  // 0.30000000000000004
         },
         head + R"("stream":true,"temperature":0.3})"},
        {"temperature 2",
         [](PlaygroundRequest& r) {
             // A whole value comes out as the integer 2, not 2.0, in compact output.
             r.useTemperature = true;
             r.temperature = 2.0;
         },
         head + R"("stream":true,"temperature":2})"},
        {"reasoning off", [](PlaygroundRequest& r) { r.reasoningEffort = "off"; },
         head + R"("stream":true})"},
        {"reasoning high", [](PlaygroundRequest& r) { r.reasoningEffort = "high"; },
         head + R"("stream":true,"reasoning_effort":"high"})"},
        {"max tokens", [](PlaygroundRequest& r) { r.maxTokens = "256"; },
         head + R"("stream":true,"max_tokens":256})"},
        {"every key",
         [](PlaygroundRequest& r) {
             r.useTemperature = true;
             r.temperature = 0.5;
             // A negative count still parses and is sent as -1; the body applies no range check
             // beyond parsing.
             r.maxTokens = "-1";
             r.reasoningEffort = "low";
         },
         head + R"("stream":true,"temperature":0.5,"max_tokens":-1,"reasoning_effort":"low"})"},
    };
    // A fresh request per case keeps one case's edits from leaking into the next; SCOPED_TRACE
    // puts the case name on any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaygroundRequest r;
        r.modelID = "openai/gpt-5.6-sol";
        r.prompt = "Hi";
        c.edit(r);
        EXPECT_EQ(compact(r.body()), c.body);
    }
}

// The accepted form is one optional sign, then one or more ASCII digits filling the whole text,
// within the int64 range; leading zeros are fine ("007" gives 7). Anything else gives nullopt:
// "9223372036854775808" is one past INT64_MAX, a space on either side, a lone or doubled sign, a
// fraction or an exponent.
TEST(PlaygroundRequest, MaxTokensReadsOnlyAWholeDecimalNumber) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"256", 256},
        {"+5", 5},
        {"-1", -1},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"12345678901234567890", std::nullopt},
        {" 256", std::nullopt},
        {"256 ", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits are not ASCII digits
    };
    // Each text is checked twice, through parseMaxTokens and through body(), which ties the
    // presence of "max_tokens" to the parse succeeding.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PlaygroundRequest::parseMaxTokens(text), expected);
        PlaygroundRequest r;
        r.maxTokens = text;
        EXPECT_EQ(r.body().contains("max_tokens"), expected.has_value());
    }
}

// The shown JSON differs from the sent body: two-space indent, " : " between key and value, and
// keys sorted at every level (content before role inside the message), while 0.7 stays 0.7.
TEST(PlaygroundRequest, ShownJSONIsPrettyWithSortedKeysAndNumbersAsWritten) {
    PlaygroundRequest r;
    r.modelID = "openai/gpt-5.6-sol";
    r.prompt = "Hi";
    r.useTemperature = true;
    r.temperature = 0.7;
    r.maxTokens = "256";
    r.reasoningEffort = "medium";
    const std::string shown = velmo::app::playgroundDisplayJSON(r.body());
    EXPECT_EQ(shown,
              "{\n"
              "  \"max_tokens\" : 256,\n"
              "  \"messages\" : [\n"
              "    {\n"
              "      \"content\" : \"Hi\",\n"
              "      \"role\" : \"user\"\n"
              "    }\n"
              "  ],\n"
              "  \"model\" : \"openai/gpt-5.6-sol\",\n"
              "  \"reasoning_effort\" : \"medium\",\n"
              "  \"stream\" : true,\n"
              "  \"temperature\" : 0.7\n"
              "}");
}

// Lines may be split across feeds ("da" then "ta: ..."), and CR LF counts as LF. Comment lines,
// blank lines and other fields such as "event: x" are not copied to the raw text. Every data line
// is copied with one LF, even when it is unusable. Only string delta.content goes to the output,
// so reasoning_content, null content, empty choices, {}, an array, non-JSON and [DONE] add nothing
// and set no error.
TEST(PlaygroundAnswerReader, StreamedEventsBuildTheAnswerAndTheRawText) {
    PlaygroundAnswerReader reader;
    // Split anywhere, CR LF or LF, comments and blank lines in between.
    reader.feed("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\r\n\r\n: keep-alive\n\nda");
    reader.feed("ta: {\"choices\":[{\"delta\":{\"content\":\"lo\",\"reasoning_content\":\"hmm\"}}]}\n\n");
    reader.feed("event: x\ndata: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":{\"content\":null}}]}\n");
    reader.feed("data: {}\ndata: [1]\ndata: not json\ndata: [DONE]");
    // The last feed ends without a line feed, yet after finish() the raw text still ends with
    // "data: [DONE]" and a line feed.
    reader.finish();
    const auto& t = reader.transcript();
    EXPECT_EQ(t.output, "Hello");
    EXPECT_EQ(t.rawResponse,
              "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n"
              "data: {\"choices\":[{\"delta\":{\"content\":\"lo\",\"reasoning_content\":\"hmm\"}}]}\n"
              "data: {\"choices\":[]}\n"
              "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n"
              "data: {}\n"
              "data: [1]\n"
              "data: not json\n"
              "data: [DONE]\n");
    EXPECT_FALSE(t.errorText);
}

// Each content line carries 3000 'x', three of them, so the whole read gives 9000.
TEST(PlaygroundAnswerReader, ChunkSizeDoesNotChangeWhatIsRead) {
    // A long line arriving in small pieces, CR and LF in different pieces, a line feed right after
    // a long partial line: each way of cutting reads the same lines.
    const std::string line =
        "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(3000, 'x') + "\"}}]}";
    // Each line is 3044 bytes. With pieces of 1 the CR and LF land in different feeds; 4096 cuts
    // inside the second line.
    const std::string stream = line + "\r\n\n" + line + "\n: note\r\n" + line + "\ndata: [DONE]";
    PlaygroundAnswerReader whole;
    whole.feed(stream);
    whole.finish();
    ASSERT_EQ(whole.transcript().output, std::string(9000, 'x'));
    for (std::size_t piece : {1u, 2u, 7u, 4096u}) {
        PlaygroundAnswerReader reader;
        // The last piece may be shorter than the piece size; substr clips it at the end of the
        // stream.
        for (std::size_t at = 0; at < stream.size(); at += piece) reader.feed(stream.substr(at, piece));
        reader.finish();
        EXPECT_EQ(reader.transcript().output, whole.transcript().output) << piece;
        EXPECT_EQ(reader.transcript().rawResponse, whole.transcript().rawResponse) << piece;
    }
}

// readLine takes one line without its terminator. An error object with a string message sets the
// error line, and text arriving after it still appends. An error object without a message clears
// the error line again. An "error" that is not an object is ignored, and the choices in that same
// event are still read.
TEST(PlaygroundAnswerReader, StreamedErrorEventsSetAndClearTheErrorLine) {
    PlaygroundAnswerReader reader;
    reader.readLine(R"(data: {"choices":[{"delta":{"content":"partial"}}]})");
    reader.readLine(R"(data: {"error":{"message":"Upstream went away","type":"server_error"}})");
    EXPECT_EQ(reader.transcript().errorText, "Upstream went away");
    reader.readLine(R"(data: {"choices":[{"delta":{"content":" more"}}]})");
    EXPECT_EQ(reader.transcript().output, "partial more");
    reader.readLine(R"(data: {"error":{"code":42}})");
    EXPECT_FALSE(reader.transcript().errorText);
    reader.readLine(R"(data: {"error":"not an object","choices":[{"delta":{"content":"!"}}]})");
    EXPECT_EQ(reader.transcript().output, "partial more!");
}

// The cap is on characters, not bytes, and the line that crosses it is copied whole; lines after
// it are not copied.
TEST(PlaygroundAnswerReader, RawTextStopsAfterTheLineThatCrossesTheCap) {
    PlaygroundAnswerReader reader;
    // 39,990 characters so far, counted as a reader counts them (a flag is one character).
    const std::string flags = "\U0001F1E9\U0001F1EA";  // one user-perceived character, 8 bytes
    std::string filler = "data: ";                     // 6 characters, then 39,983 flags, then the line feed
    // 39,983 flags take 319,864 bytes but count as 39,983 characters; with "data: " and the line
    // feed that makes 6 + 39,983 + 1 = 39,990.
    for (int i = 0; i < 39983; ++i) filler += flags;
    reader.readLine(filler);
    ASSERT_EQ(velmo::core::text::countCharacters(reader.transcript().rawResponse), 39990u);

    const std::string event = R"(data: {"choices":[{"delta":{"content":"a"}}]})";
    // Padding the event with spaces to exactly 100 ASCII characters makes it 101 with its line
    // feed, giving 39,990 + 101 = 40,091; the trailing spaces do not stop it from parsing.
    std::string hundred = event + std::string(100 - event.size(), ' ');
    reader.readLine(hundred);
    EXPECT_EQ(velmo::core::text::countCharacters(reader.transcript().rawResponse), 40091u);
    const auto size = reader.transcript().rawResponse.size();
    // This line is read after the cap is crossed: the raw size stays unchanged, but its content
    // still reaches the output.
    reader.readLine(event);
    EXPECT_EQ(reader.transcript().rawResponse.size(), size);
    EXPECT_EQ(reader.transcript().output, "aa");  // parsing goes on past the cap
}

// readWhole returns true only for a body that parses as a JSON object. Then the raw text is that
// object reformatted, the output is choices[0].message.content, and a string error.message becomes
// the error line. Null content or empty choices give empty output. Plain text and arrays return
// false and leave all three fields empty.
TEST(PlaygroundAnswerReader, WholeAnswers) {
    struct Case {
        const char* name;
        std::string body;
        std::string output;
        std::optional<std::string> error;
        bool object;
    };
    const std::vector<Case> cases = {
        {"completion",
         R"({"choices":[{"message":{"role":"assistant","content":"Hi there","reasoning_content":"x"}}],"id":"c1"})",
         "Hi there", std::nullopt, true},
        {"null content", R"({"choices":[{"message":{"content":null}}]})", "", std::nullopt, true},
        {"empty choices", R"({"choices":[]})", "", std::nullopt, true},
        {"error with message", R"({"error":{"message":"Invalid API key.","type":"authentication_error"}})",
         "", "Invalid API key.", true},
        {"error without message", R"({"error":{"type":"x"}})", "", std::nullopt, true},
        {"plain text", "Bad Gateway", "", std::nullopt, false},
        {"array", R"([{"choices":[]}])", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaygroundAnswerReader reader;
        EXPECT_EQ(reader.readWhole(c.body), c.object);
        EXPECT_EQ(reader.transcript().output, c.output);
        EXPECT_EQ(reader.transcript().errorText, c.error);
        EXPECT_EQ(reader.transcript().rawResponse.empty(), !c.object);
    }
    PlaygroundAnswerReader reader;
    // Key order, null values and the number 0.7 in a nested error object check that the
    // whole-answer raw text uses the same pretty, sorted form as the shown request.
    reader.readWhole(
        R"({"usage":{"total_tokens":12},"error":{"type":"x","message":"No","param":null},"t":0.7})");
    EXPECT_EQ(
        reader.transcript().rawResponse,
        "{\n  \"error\" : {\n    \"message\" : \"No\",\n    \"param\" : null,\n    \"type\" : \"x\"\n  },\n"
        "  \"t\" : 0.7,\n  \"usage\" : {\n    \"total_tokens\" : 12\n  }\n}");
}
