/*
 * Tests ChatCompletionRequest::parse, which turns a request body into a request holding model,
 * messages, stream flags and the whole body in `raw`, or into a ParseError carrying a kind, an
 * optional parameter name and a description. Refused bodies are checked from a table. Accepted
 * bodies go through the `parsed` helper. Later tests probe the accessors for tokens, tools, images
 * and per-message text and tool data. The last test checks that messages point into their own
 * request's `raw` after a copy, an assignment or a move.
 */
#include "providers/openai/ChatCompletionRequest.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>

using velmo::providers::ChatCompletionRequest;
using Kind = ChatCompletionRequest::ParseError::Kind;

namespace {

// The smallest messages member a valid body needs, spliced into every body built by `body`.
constexpr const char* kMsgs = R"("messages":[{"role":"user","content":"hi"}])";

// Appends `extra` after a comma only when it is non-empty, so body("") gives
// {"model":"openai/gpt-4o","messages":[...]} with no trailing comma, and body(R"("n":2)") ends in
// ,"n":2}.
std::string body(std::string_view extra) {
    return std::string(R"({"model":"openai/gpt-4o",)") + kMsgs + (extra.empty() ? "" : ",") +
           std::string(extra) + "}";
}

ChatCompletionRequest parsed(const std::string& text) {
    auto r = ChatCompletionRequest::parse(text);
    // EXPECT rather than ASSERT lets the calling test keep going. error() is read only when the
    // result failed.
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().errorDescription());
    // On failure a default request is returned, so the caller's later checks fail as well instead
    // of touching an empty result.
    return r.ok() ? std::move(r).value() : ChatCompletionRequest{};
}

}  // namespace

// The cases show the order of checks: body shape first, then model, then messages, then each
// message's role, then "n". A model that is empty or not a string counts as missing. A messages
// value that is not an array, is empty, or holds any non-object counts as missing. An object
// without a string role is invalid, with an indexed param. "n" is refused at 2, 2.0 and 1e30.
TEST(ChatCompletionRequest, Refusals) {
    const std::string notObject = "The request body must be a JSON object.";
    const std::string noModel = "Missing required parameter: 'model'.";
    const std::string noMessages = "Missing required parameter: 'messages'.";
    const std::string nOnlyOne = "Invalid value for 'n': the router supports n=1 only.";
    struct Case {
        std::string body;
        Kind kind;
        std::optional<std::string> param;
        std::string description;
    } cases[] = {
        {"", Kind::notAnObject, std::nullopt, notObject},
        {"not json", Kind::notAnObject, std::nullopt, notObject},
        {"[]", Kind::notAnObject, std::nullopt, notObject},
        {"null", Kind::notAnObject, std::nullopt, notObject},
        {R"({"model":"a"} trailing)", Kind::notAnObject, std::nullopt, notObject},
        {"{}", Kind::missing, "model", noModel},
        {R"({"model":""})", Kind::missing, "model", noModel},
        {R"({"model":5,"messages":[]})", Kind::missing, "model", noModel},
        {R"({"model":"m"})", Kind::missing, "messages", noMessages},
        {R"({"model":"m","messages":[]})", Kind::missing, "messages", noMessages},
        {R"({"model":"m","messages":["hi"]})", Kind::missing, "messages", noMessages},
        {R"({"model":"m","messages":[{"role":"user"},"hi"]})", Kind::missing, "messages", noMessages},
        {R"({"model":"m","messages":{"role":"user"}})", Kind::missing, "messages", noMessages},
        {R"({"model":"m","messages":[{"role":"user"},{}]})", Kind::invalid, "messages[1].role",
         "Invalid value for 'messages[1].role': missing role."},
        {R"({"model":"m","messages":[{"role":"user"},{"role":"user"},{"content":"x"}]})", Kind::invalid,
         "messages[2].role", "Invalid value for 'messages[2].role': missing role."},
        {R"({"model":"m","messages":[{"role":7}]})", Kind::invalid, "messages[0].role",
         "Invalid value for 'messages[0].role': missing role."},
        {body(R"("n":2)"), Kind::invalid, "n", nOnlyOne},
        {body(R"("n":2.0)"), Kind::invalid, "n", nOnlyOne},
        {body(R"("n":1e30)"), Kind::invalid, "n", nOnlyOne},
        // A bad message is reported before "n".
        {R"({"model":"m","messages":[{}],"n":3})", Kind::invalid, "messages[0].role",
         "Invalid value for 'messages[0].role': missing role."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = ChatCompletionRequest::parse(c.body);
        // ASSERT_FALSE returns from the whole test, so error() is never read from a successful
        // result.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().param(), c.param);
        EXPECT_EQ(r.error().errorDescription(), c.description);
    }
}

TEST(ChatCompletionRequest, AcceptsAndKeepsTheWholeObject) {
    // Every "n" that does not ask for several choices passes; unknown roles and "" are accepted.
    for (const char* n : {"1", "0", "-1", "1.5", "\"2\"", "null", "true"}) {
        SCOPED_TRACE(n);
        parsed(body(std::string(R"("n":)") + n));
    }
    // Roles "" and "wizard" pass: only a string role is required, not a known one.
    const auto r = parsed(
        R"({"model":"anthropic/claude","messages":[{"role":"","content":"a"},{"role":"wizard","x":1}],)"
        R"("temperature":0.3,"custom":{"k":[1,2]},"stream":true})");
    EXPECT_EQ(r.model, "anthropic/claude");
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].role, "");
    EXPECT_EQ(r.messages[1].role, "wizard");
    // The message keeps its unknown field "x", so messages hold the body's objects as written.
    EXPECT_EQ(r.messages[1].json, boost::json::parse(R"({"role":"wizard","x":1})").as_object());
    EXPECT_TRUE(r.stream);
    EXPECT_FALSE(r.includeUsage);
    // All five top-level keys are kept: model, messages, temperature, custom and stream.
    EXPECT_EQ(r.raw.size(), 5u);
    EXPECT_EQ(r.raw.at("custom"), boost::json::parse(R"({"k":[1,2]})"));
}

// Only JSON true sets a flag. A string, a number or a non-object stream_options leaves both false.
// include_usage is read whether or not stream is set, as the second case shows.
TEST(ChatCompletionRequest, StreamFlags) {
    struct Case {
        std::string extra;
        bool stream;
        bool includeUsage;
    } cases[] = {
        {"", false, false},
        {R"("stream_options":{"include_usage":true})", false, true},
        {R"("stream":true,"stream_options":{"include_usage":false})", true, false},
        {R"("stream":"true","stream_options":{"include_usage":"yes"})", false, false},
        {R"("stream":1,"stream_options":true)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto r = parsed(body(c.extra));
        EXPECT_EQ(r.stream, c.stream);
        EXPECT_EQ(r.includeUsage, c.includeUsage);
    }
}

// maxTokens prefers max_completion_tokens only when it holds an integral number, else falls back
// to max_tokens. So "100" and 1.5 both give 500, 256.0 is taken as 256, and a string max_tokens
// gives nullopt.
TEST(ChatCompletionRequest, Accessors) {
    struct MaxCase {
        std::string extra;
        std::optional<std::int64_t> maxTokens;
    } maxCases[] = {
        {"", std::nullopt},
        {R"("max_tokens":500,"max_completion_tokens":100)", 100},
        {R"("max_tokens":500,"max_completion_tokens":"100")", 500},
        {R"("max_tokens":500,"max_completion_tokens":1.5)", 500},
        {R"("max_tokens":256.0)", 256},
        {R"("max_tokens":"256")", std::nullopt},
    };
    for (const auto& c : maxCases) EXPECT_EQ(parsed(body(c.extra)).maxTokens(), c.maxTokens) << c.extra;

    // tools() yields the array only when every element is an object. hasTools() also needs it
    // non-empty, so "[]" gives a count of 0 but no tools.
    struct ToolCase {
        std::string extra;
        bool hasTools;
        std::optional<std::size_t> count;
    } toolCases[] = {
        {"", false, std::nullopt},
        {R"("tools":[])", false, 0},
        {R"("tools":[{"type":"function"}])", true, 1},
        {R"("tools":[{"type":"function"},5])", false, std::nullopt},
        {R"("tools":{"type":"function"})", false, std::nullopt},
    };
    for (const auto& c : toolCases) {
        const auto r = parsed(body(c.extra));
        EXPECT_EQ(r.hasTools(), c.hasTools) << c.extra;
        EXPECT_EQ(r.tools() ? std::optional<std::size_t>(r.tools()->size()) : std::nullopt, c.count)
            << c.extra;
    }
}

TEST(ChatCompletionRequest, MessageAccessors) {
    const auto r = parsed(R"({"model":"m","messages":[
        {"role":"system","content":"plain"},
        {"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{}},{"type":"text","text":"b"}]},
        {"role":"user","content":[{"type":"text","text":"a"},"b"]},
        {"role":"user","content":[{"type":"text"},{"type":"text","text":5},{"type":"text","text":"only"}]},
        {"role":"user","content":42},
        {"role":"assistant","content":null,"tool_calls":[{"id":"call_1"}]},
        {"role":"tool","tool_call_id":"call_1","content":"r"},
        {"role":"tool","tool_call_id":7,"tool_calls":[{"id":"x"},1]}
    ]})");
    ASSERT_EQ(r.messages.size(), 8u);
    // The expected texts, in order: string content as is; text parts joined by "\n" with the image
    // part skipped; "" because the array holds a non-object; only parts with a string text kept;
    // "" for the number, the null and the missing content.
    const char* flattened[] = {"plain", "a\nb", "", "only", "", "", "r", ""};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(r.messages[i].flattenedText(), flattened[i]) << i;
    // True through message 1, whose all-object content array holds an image_url part.
    EXPECT_TRUE(r.hasImageContent());
    ASSERT_TRUE(r.messages[5].toolCalls());
    EXPECT_EQ(r.messages[5].toolCalls()->size(), 1u);
    // Message 7's tool_calls holds the number 1, so toolCalls() yields nothing.
    EXPECT_FALSE(r.messages[7].toolCalls());
    EXPECT_EQ(r.messages[6].toolCallID(), "call_1");
    // A tool_call_id that is not a string yields nothing.
    EXPECT_FALSE(r.messages[7].toolCallID());

    // An image part inside a content array that also holds a non-object does not count.
    EXPECT_FALSE(parsed(R"({"model":"m","messages":[{"role":"user","content":[{"type":"image_url"},"x"]}]})")
                     .hasImageContent());
    EXPECT_FALSE(parsed(body("")).hasImageContent());
}

// The messages are not copied out of the body: each refers to its object in `raw`, and a copy or a
// move of the request refers to its own.
TEST(ChatCompletionRequest, MessagesReferToTheRequestsOwnBody) {
    // Compares addresses, not values, so a message that matched a copied object would still fail.
    // The ASSERT only returns from the lambda.
    const auto refersToOwnRaw = [](const ChatCompletionRequest& r) {
        const auto& messages = r.raw.at("messages").as_array();
        ASSERT_EQ(r.messages.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(&r.messages[i].json, &messages[i].as_object());
    };
    // Kept on the heap and reset after the move, so a message still pointing into the original
    // body would point at destroyed storage.
    auto original = std::make_unique<ChatCompletionRequest>(parsed(
        R"({"model":"m","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}]})"));
    refersToOwnRaw(*original);
    const ChatCompletionRequest copy = *original;
    ChatCompletionRequest assigned;
    // Copy assignment into a default request is tested apart from copy construction.
    assigned = copy;
    const ChatCompletionRequest moved = std::move(*original);
    original.reset();
    // The cast gives all three pointers one type so the braced list can be deduced: &assigned is
    // non-const while the others are const.
    for (const ChatCompletionRequest* r :
         {&copy, static_cast<const ChatCompletionRequest*>(&assigned), &moved}) {
        refersToOwnRaw(*r);
        EXPECT_EQ(r->messages[1].role, "user");
        // Reading role and text through each request checks that its message views work, beyond
        // just matching addresses.
        EXPECT_EQ(r->messages[1].flattenedText(), "u");
    }
}
