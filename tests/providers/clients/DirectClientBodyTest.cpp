/*
 * Checks how the two direct clients turn a ChatRequest into a JSON body, and how they turn
 * provider answers back into messages, stream events and model IDs. The helpers build bare models,
 * user messages and attachments. anthropicBody and compatBody parse a built body back into a
 * Boost.JSON object so single members can be probed. AnthropicClient cases cover roles, the system
 * prompt, attachments, image media types, the thinking budget and sampling beside thinking.
 * OpenAICompatibleClient cases cover per-provider stream options, reasoning effort, images, the
 * stream parser and completion and model-list parsing.
 */
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "providers/clients/AnthropicClient.h"
#include "providers/clients/OpenAICompatibleClient.h"
#include "support/ProviderRules.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>

using namespace velmo;
using namespace velmo::providers;
using core::AIModel;
using core::Attachment;
using core::ChatEvent;
using core::ChatRequest;
using core::Message;
using core::ProviderID;
namespace bj = boost::json;

namespace {

// Only provider and id are set, so every capability and parameterSupport flag keeps its default
// value; each test switches on just the flags it needs.
AIModel model(ProviderID p, std::string id) {
    AIModel m;
    m.provider = p;
    m.id = std::move(id);
    return m;
}

// Attachments default to none, so user("q") is a plain text message.
Message user(std::string text, std::vector<Attachment> attachments = {}) {
    Message m(Message::Role::user, std::move(text));
    m.attachments = std::move(attachments);
    return m;
}

// Each call gets a fresh UUID and the fixed name and image/png type. Only the bytes vary, and the
// media-type test overwrites mimeType afterwards.
Attachment image(std::string bytes) {
    return {core::makeUUID(), Attachment::Kind::image, "a.png", std::move(bytes), "image/png"};
}
// A text-file attachment; its bytes are what textWithFiles frames under the given name.
Attachment file(std::string name, std::string bytes) {
    return {core::makeUUID(), Attachment::Kind::textFile, std::move(name), std::move(bytes), "text/plain"};
}

// EXPECT_TRUE records a failed build without stopping the test. The empty object then makes the
// later member checks fail instead of dereferencing an empty result.
bj::object anthropicBody(const ChatRequest& r) {
    auto body = AnthropicClient::buildBody(r, ProviderID::anthropic);
    EXPECT_TRUE(body);
    return body ? core::json::parse(*body)->as_object() : bj::object{};
}

// Same as anthropicBody, with the provider chosen by the caller, because OpenAICompatibleClient's
// output depends on the provider passed to buildBody.
bj::object compatBody(const ChatRequest& r, ProviderID p) {
    auto body = OpenAICompatibleClient::buildBody(r, p);
    EXPECT_TRUE(body);
    return body ? core::json::parse(*body)->as_object() : bj::object{};
}

// Each string becomes the data of one SSE event with no event name. Once feed returns true the
// remaining strings are never fed, which is how the "[DONE]" case shows that later data is
// ignored. finish() is always appended, so the last element is the closing event.
std::vector<ChatEvent> feedAll(const std::vector<std::string>& datas) {
    OpenAICompatibleClient::StreamParser parser;
    std::vector<ChatEvent> out;
    for (const auto& d : datas) {
        if (parser.feed(SSEEvent{std::nullopt, d}, out)) break;
    }
    out.push_back(parser.finish());
    return out;
}

}  // namespace

// ---- Anthropic ------------------------------------------------------------------------------------

TEST(ProviderClient, ClientForEveryProvider) {
    // Every provider case gets a client whose providerID matches, and only the anthropic case gets
    // an AnthropicClient; rawValue names the provider on failure.
    for (const auto provider : velmo::core::allProviderCases()) {
        const auto client = velmo::providers::clientFor(provider);
        EXPECT_EQ(client->providerID(), provider);
        EXPECT_EQ(dynamic_cast<const AnthropicClient*>(client.get()) != nullptr,
                  provider == velmo::core::ProviderID::anthropic)
            << velmo::core::rawValue(provider);
    }
}

// With an empty system prompt no "system" member is written, and a system-role message in the
// history is dropped. An empty user text goes out as a single space. With no maxTokens, max_tokens
// is 8192. The exact string also pins the member order: model, messages, max_tokens.
TEST(AnthropicClient, BodyMessagesSystemAndDefaults) {
    ChatRequest r;
    r.model = model(ProviderID::anthropic, "claude-x");
    r.systemPrompt = "";
    r.messages = {Message(Message::Role::system, "ignored"), user(""),
                  Message(Message::Role::assistant, "a")};
    EXPECT_EQ(*AnthropicClient::buildBody(r, ProviderID::anthropic),
              R"({"model":"claude-x","messages":[{"role":"user","content":[{"type":"text","text":" "}]},)"
              R"({"role":"assistant","content":[{"type":"text","text":"a"}]}],"max_tokens":8192})");

    // The parameters are set, but the model's parameterSupport is still all default. So none of
    // the sampling, effort or thinking members appears, while system and stream do.
    r.systemPrompt = "be brief";
    r.stream = true;
    r.parameters.temperature = 0.7;  // not sent: the model does not take it
    r.parameters.frequencyPenalty = 1;
    r.parameters.reasoningEffort = "high";
    auto o = anthropicBody(r);
    EXPECT_EQ(o["system"], "be brief");
    EXPECT_EQ(o["stream"], true);
    for (const char* k : {"temperature", "frequency_penalty", "reasoning_effort", "thinking"})
        EXPECT_FALSE(o.contains(k)) << k;

    // Once temperature is supported, a non-finite value is checked: buildBody returns a badRequest
    // error instead of a body.
    r.model.parameterSupport.temperature = true;
    r.parameters.temperature = std::numeric_limits<double>::infinity();
    auto bad = AnthropicClient::buildBody(r, ProviderID::anthropic);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ProviderError::Kind::badRequest);
}

TEST(AnthropicClient, BodyAttachmentsByRoleAndVision) {
    // With vision on a user message, the image blocks come first in attachment order. The text
    // follows as one block, with each text file appended after a blank line as a fenced block
    // headed by its name.
    Message m = user("look", {image("\x01\x02"), file("notes.txt", "hello"), image("\x03")});
    auto vision = AnthropicClient::wireMessage(m, true);
    EXPECT_EQ(core::json::write(vision, core::json::Style::compact),
              R"({"role":"user","content":[)"
              R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AQI="}},)"
              R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"Aw=="}},)"
              R"({"type":"text","text":"look\n\n```notes.txt\nhello\n```"}]})");
    // Without vision the images are dropped and only the text block remains. For an assistant
    // message the images are dropped even with vision on.
    EXPECT_EQ(AnthropicClient::wireMessage(m, false)["content"].as_array().size(), 1u);
    m.role = Message::Role::assistant;
    EXPECT_EQ(AnthropicClient::wireMessage(m, true)["content"].as_array().size(), 1u);

    // Bytes that are not UTF-8 keep the frame around an empty text.
    EXPECT_EQ(ProviderClient::textWithFiles(user("", {file("b.bin", "\xff\xfe")})), "\n\n```b.bin\n\n```");
}

// Image media types follow the gateway's rule: another spelling of a type the API takes is sent as
// the API takes it, any other type is refused before anything is sent.
TEST(AnthropicClient, BodyImageMediaTypes) {
    // A null sent means buildBody must refuse the attachment.
    struct Case {
        const char* given;
        const char* sent;  // nullptr: refused
    };
    // An alias such as image/jpg is rewritten to image/jpeg, and the case is folded to lower case.
    // bmp, svg, pdf and an empty type are refused.
    const Case cases[] = {
        {"image/png", "image/png"},   {"image/jpg", "image/jpeg"},  {"IMAGE/PNG", "image/png"},
        {"Image/WebP", "image/webp"}, {"image/GIF", "image/gif"},   {"image/bmp", nullptr},
        {"image/svg+xml", nullptr},   {"application/pdf", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        // Every failure inside the loop is tagged with the media type that was given.
        SCOPED_TRACE(c.given);
        Attachment picture = image("\x01");
        picture.mimeType = c.given;
        ChatRequest r;
        r.model = model(ProviderID::anthropic, "claude-x");
        r.model.capabilities.vision = true;
        r.messages = {user("look", {picture})};
        const auto body = AnthropicClient::buildBody(r, ProviderID::anthropic);
        if (!c.sent) {
            ASSERT_FALSE(body);
            EXPECT_EQ(body.error().kind(), ProviderError::Kind::badRequest);
            // The refusal message lists the accepted types, at least with "image/jpeg, image/png"
            // next to each other in that order.
            EXPECT_NE(body.error().message().value_or("").find("image/jpeg, image/png"), std::string::npos);
            // Without vision the image is dropped, so nothing stands in the way.
            r.model.capabilities.vision = false;
            EXPECT_TRUE(AnthropicClient::buildBody(r, ProviderID::anthropic));
            continue;
        }
        ASSERT_TRUE(body);
        const auto o = core::json::parse(*body)->as_object();
        EXPECT_EQ(o.at("messages").at(0).at("content").at(0).at("source").at("media_type"), c.sent);
        // An accepted body also gets no objection from test::anthropicMessagesRefusal.
        EXPECT_EQ(velmo::test::anthropicMessagesRefusal(o), std::nullopt) << *body;
    }
}

TEST(AnthropicClient, BodyThinkingToggleAndBudget) {
    ChatRequest r;
    r.model = model(ProviderID::anthropic, "claude-x");
    r.messages = {user("q")};
    r.parameters.thinkingEnabled = true;
    // thinkingEnabled is set, but the model lacks thinkingToggle, so no thinking member is
    // written.
    EXPECT_FALSE(anthropicBody(r).contains("thinking"));  // model without the toggle

    r.model.parameterSupport.thinkingToggle = true;
    // The budget is fixed at 8000. When thinking is enabled and maxTokens is at or below the
    // budget, max_tokens becomes 8000 + 4096 = 12096; both 16 and 8000 land there, and 8001 is
    // kept. Without maxTokens the default 8192 is used. Disabled sends only the type and keeps 16,
    // and unset sends no thinking member.
    struct Case {
        std::optional<bool> enabled;
        std::optional<std::int64_t> maxTokens;
        const char* thinking;
        std::int64_t sentMax;
    } cases[] = {
        {true, 16, R"({"type":"enabled","budget_tokens":8000})", 12096},  // raised above the budget
        {true, 8000, R"({"type":"enabled","budget_tokens":8000})", 12096},
        {true, 8001, R"({"type":"enabled","budget_tokens":8000})", 8001},
        {true, std::nullopt, R"({"type":"enabled","budget_tokens":8000})", 8192},
        {false, 16, R"({"type":"disabled"})", 16},
        {std::nullopt, 16, nullptr, 16},
    };
    for (const auto& c : cases) {
        // The same request is reused, so both fields are overwritten on every pass to keep the
        // cases from leaking into each other.
        r.parameters.thinkingEnabled = c.enabled;
        r.parameters.maxTokens = c.maxTokens;
        auto o = anthropicBody(r);
        if (c.thinking)
            EXPECT_EQ(core::json::write(o["thinking"], core::json::Style::compact), c.thinking);
        else
            EXPECT_FALSE(o.contains("thinking"));
        EXPECT_EQ(o["max_tokens"], c.sentMax);
    }
}

// Beside thinking the Messages API refuses a temperature and a top_p below 0.95.
TEST(AnthropicClient, BodySamplingBesideThinking) {
    // All three flags are supported, so only thinkingEnabled and top_p decide what is sent.
    ChatRequest r;
    r.model = model(ProviderID::anthropic, "claude-x");
    r.model.parameterSupport.thinkingToggle = r.model.parameterSupport.temperature =
        r.model.parameterSupport.topP = true;
    r.messages = {user("q")};
    r.parameters.temperature = 0.5;
    // With thinking on, temperature is always removed, and top_p is removed below 0.95 but kept at
    // exactly 0.95. Off or unset keeps both.
    struct Case {
        std::optional<bool> thinking;
        double topP;
        bool keepsTemperature;
        bool keepsTopP;
    } cases[] = {
        {true, 0.9, false, false},
        {true, 0.95, false, true},
        {false, 0.9, true, true},
        {std::nullopt, 0.9, true, true},
    };
    for (const auto& c : cases) {
        r.parameters.thinkingEnabled = c.thinking;
        r.parameters.topP = c.topP;
        auto o = anthropicBody(r);
        EXPECT_EQ(o.contains("temperature"), c.keepsTemperature) << c.topP;
        EXPECT_EQ(o.contains("top_p"), c.keepsTopP) << c.topP;
        // Every case's body must also pass the refusal check, so the thinking rules and the
        // sampling rules agree.
        EXPECT_EQ(test::anthropicMessagesRefusal(o), std::nullopt)
            << core::json::write(o, core::json::Style::compact);
    }
}

TEST(AnthropicClient, AnswerResponseAndModelList) {
    auto m = model(ProviderID::anthropic, "claude-x");
    // The pricing is applied per million tokens. With 10 input tokens at 3 and no output tokens,
    // the cost is 10 * 3 / 1e6 = 0.00003.
    m.pricing = core::ModelPricing{3, 15};
    // Text blocks are concatenated in order ("Hel" + "lo"), thinking blocks go into reasoning, and
    // the tool_use block adds nothing.
    auto msg = AnthropicClient::parseResponse(
        R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Hel"},{"type":"tool_use"},{"type":"text","text":"lo"}],)"
        R"("usage":{"input_tokens":10},"stop_reason":"end_turn"})",
        m, ProviderID::anthropic);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->role, Message::Role::assistant);
    EXPECT_EQ(msg->text, "Hello");
    EXPECT_EQ(msg->reasoning, "hmm");
    // A missing output_tokens is read as 0, and the third usage member stays empty.
    EXPECT_EQ(msg->usage, (core::TokenUsage{10, 0, std::nullopt}));
    EXPECT_DOUBLE_EQ(*msg->estimatedCost, 10 * 3 / 1e6);
    EXPECT_EQ(msg->modelID, "claude-x");
    EXPECT_EQ(msg->provider, ProviderID::anthropic);

    // Empty content still decodes, giving empty text and no usage, cost or reasoning.
    auto bare = AnthropicClient::parseResponse(R"({"content":[]})", m, ProviderID::anthropic);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->text, "");
    EXPECT_FALSE(bare->usage || bare->estimatedCost || bare->reasoning);
    // Without pricing no cost is estimated, even when usage is present.
    m.pricing.reset();
    EXPECT_FALSE(AnthropicClient::parseResponse(R"({"usage":{"input_tokens":1,"output_tokens":2}})", m,
                                                ProviderID::anthropic)
                     ->estimatedCost);

    // A wrong type anywhere produces the same description. The cases are: not JSON, an array root,
    // string content, a string token count, a numeric block type and a numeric stop_reason.
    for (const char* bad : {"nope", "[]", R"({"content":"x"})", R"({"usage":{"input_tokens":"1"}})",
                            R"({"content":[{"type":1}]})", R"({"stop_reason":3})"}) {
        auto r = AnthropicClient::parseResponse(bad, m, ProviderID::anthropic);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().errorDescription(),
                  "Unexpected response from Anthropic: undecodable messages response");
    }

    // The ids come back in order and has_more is not followed. The "models/" prefix is kept here,
    // unlike the gemini case of OpenAICompatibleClient below.
    auto ids = AnthropicClient::parseModelList(
        R"({"data":[{"id":"a"},{"id":"b"},{"id":"models/c"}],"has_more":true})", ProviderID::anthropic);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b", "models/c"}));
    // A root array, a missing data member, or entries without an id all count as an unrecognized
    // shape.
    for (const char* bad : {R"([{"id":"a"}])", R"({"models":[]})", R"({"data":[{"name":"a"}]})"}) {
        auto r = AnthropicClient::parseModelList(bad, ProviderID::anthropic);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().detail(), "unrecognized /models response shape");
    }
}

// ---- OpenAI-compatible ------------------------------------------------------------------------------

TEST(OpenAICompatibleClient, BodyKeyTestChatAndTokenKeys) {
    // temperature and topP are supported, yet the exact body has neither, so keyTestRequest sets
    // no sampling values. It carries only the fixed prompt and a limit of 16.
    auto sonar = model(ProviderID::perplexity, "sonar");
    sonar.parameterSupport.temperature = sonar.parameterSupport.topP = true;
    auto r = ProviderClient::keyTestRequest(sonar);
    EXPECT_EQ(
        *OpenAICompatibleClient::buildBody(r, ProviderID::perplexity),
        R"({"model":"sonar","messages":[{"role":"user","content":"Reply with exactly: OK"}],"max_tokens":16})");
    // usesMaxCompletionTokens only renames the limit member; the value stays 16.
    r.model.parameterSupport.usesMaxCompletionTokens = true;
    auto o = compatBody(r, ProviderID::perplexity);
    EXPECT_EQ(o["max_completion_tokens"], 16);
    EXPECT_FALSE(o.contains("max_tokens"));
}

TEST(OpenAICompatibleClient, BodySystemPromptStreamOptionsAndParameters) {
    ChatRequest r;
    r.model = model(ProviderID::openai, "m");
    // A system-role message in the history is dropped. An empty systemPrompt adds nothing, and a
    // non-empty one becomes the first message.
    r.messages = {Message(Message::Role::system, "dropped"), user("hi")};
    r.systemPrompt = "";
    EXPECT_EQ(compatBody(r, ProviderID::openai)["messages"].as_array().size(), 1u);
    r.systemPrompt = "sys";
    EXPECT_EQ(core::json::write(compatBody(r, ProviderID::openai)["messages"].as_array()[0],
                                core::json::Style::compact),
              R"({"role":"system","content":"sys"})");
    EXPECT_FALSE(compatBody(r, ProviderID::openai).contains("stream"));  // false is never written

    r.stream = true;
    // Among these providers, only openai, gemini and custom get stream_options when streaming.
    const std::pair<ProviderID, bool> options[] = {
        {ProviderID::openai, true},     {ProviderID::gemini, true}, {ProviderID::custom, true},
        {ProviderID::mistral, false},   {ProviderID::qwen, false},  {ProviderID::deepinfra, false},
        {ProviderID::perplexity, false}};
    for (auto [p, expected] : options)
        EXPECT_EQ(compatBody(r, p).contains("stream_options"), expected) << rawValue(p);

    // The aggregate fills temperature, topP, maxTokens, the two penalties, reasoningEffort and
    // thinkingEnabled in that order, as the expected body below shows. With default
    // parameterSupport none of the listed members is sent.
    r.parameters = {0.5, 0.9, 100, 0.1, 0.2, "low", true};
    auto none = compatBody(r, ProviderID::openai);
    for (const char* k : {"temperature", "top_p", "frequency_penalty", "presence_penalty", "reasoning_effort",
                          "enable_thinking"})
        EXPECT_FALSE(none.contains(k)) << k;
    r.model.parameterSupport = {true, true, true, true, false, true, true, false};
    // The exact string pins the member order, with stream_options between temperature and top_p.
    // It also shows max_tokens, not max_completion_tokens, and no enable_thinking for openai.
    EXPECT_EQ(
        *OpenAICompatibleClient::buildBody(r, ProviderID::openai),
        R"({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],)"
        R"("stream":true,"temperature":0.5,"stream_options":{"include_usage":true},"top_p":0.9,"max_tokens":100,)"
        R"("frequency_penalty":0.1,"presence_penalty":0.2,"reasoning_effort":"low"})");

    // A NaN penalty makes buildBody fail, like the infinite temperature in the Anthropic body.
    r.parameters.presencePenalty = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(OpenAICompatibleClient::buildBody(r, ProviderID::openai));
}

TEST(OpenAICompatibleClient, BodyReasoningEffortAndThinking) {
    // Mistral takes "none" or "high": the effort maps the way the gateway maps it.
    const std::tuple<ProviderID, const char*, const char*> efforts[] = {
        {ProviderID::mistral, "low", "high"},
        {ProviderID::mistral, "medium", "high"},
        {ProviderID::mistral, "none", "none"},
        {ProviderID::qwen, "low", "low"},
        {ProviderID::openai, "none", "none"}};
    ChatRequest r;
    r.messages = {user("q")};
    // Mistral turns low and medium into high and keeps none; qwen and openai pass the effort
    // through unchanged.
    for (auto [p, in, out] : efforts) {
        r.model = model(p, "m");
        r.model.parameterSupport.reasoningEffort = true;
        r.parameters.reasoningEffort = in;
        EXPECT_EQ(compatBody(r, p)["reasoning_effort"], out) << rawValue(p) << " " << in;
    }

    // enable_thinking needs the toggle, a streamed request and the qwen provider. The same request
    // to deepinfra carries none.
    r.model = model(ProviderID::qwen, "q");
    r.model.parameterSupport.thinkingToggle = true;
    r.parameters = {};
    r.parameters.thinkingEnabled = false;
    EXPECT_FALSE(compatBody(r, ProviderID::qwen).contains("enable_thinking"));  // buffered
    r.stream = true;
    EXPECT_EQ(compatBody(r, ProviderID::qwen)["enable_thinking"], false);
    EXPECT_FALSE(compatBody(r, ProviderID::deepinfra).contains("enable_thinking"));
}

TEST(OpenAICompatibleClient, BodyImagesOnlyForVisionUserMessages) {
    // With vision, a user message's content becomes an array: a text part first, even when empty,
    // then each image as a base64 data URL.
    Message m = user("", {image("\x01\x02")});
    EXPECT_EQ(core::json::write(OpenAICompatibleClient::wireMessage(m, true), core::json::Style::compact),
              R"({"role":"user","content":[{"type":"text","text":""},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AQI="}}]})");
    // Without vision, or for an assistant message, content stays a plain string.
    EXPECT_EQ(OpenAICompatibleClient::wireMessage(m, false)["content"], "");
    m.role = Message::Role::assistant;
    m.text = "x";
    EXPECT_EQ(OpenAICompatibleClient::wireMessage(m, true)["content"], "x");
    m.role = Message::Role::user;
    // A file whose bytes are not UTF-8 leaves an empty fence after the text.
    m.attachments = {file("f.txt", "\xc3")};
    EXPECT_EQ(OpenAICompatibleClient::wireMessage(m, true)["content"], "x\n\n```f.txt\n\n```");
}

TEST(OpenAICompatibleClient, StreamDeltasInOrderAndFinishReason) {
    // Reasoning and text deltas follow the order of the parts in content, and thinking parts are
    // joined ("a" + "b"). A reasoning_content member is taken over reasoning even when it is
    // empty, and over thinking parts too. Choice-level text is used only when there is no delta.
    // Non-JSON data, a string delta and an error object emit nothing and do not end the stream. A
    // numeric content is skipped while its reasoning still counts.
    auto events = feedAll({
        R"({"choices":[{"delta":{"content":[{"type":"thinking","thinking":[{"text":"a"},{"text":"b"}]},{"type":"text","text":"c"}]}}]})",
        R"({"choices":[{"delta":{"reasoning_content":"x","content":[{"type":"thinking","thinking":[{"text":"a"}]},{"type":"text","text":"c"}]}}]})",
        R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"r","content":""},"text":"t"}]})",
        R"({"choices":[{"text":"plain","finish_reason":"length"}]})",
        "not json",
        R"({"choices":[{"delta":"oops"}]})",
        R"({"error":{"message":"boom"}})",
        R"({"choices":[{"delta":{"reasoning":"r2","content":7}}]})",
    });
    const std::vector<ChatEvent> expected{
        ChatEvent::reasoningDelta("ab"), ChatEvent::textDelta("c"),     ChatEvent::reasoningDelta("x"),
        ChatEvent::textDelta("c"),       ChatEvent::textDelta("plain"), ChatEvent::reasoningDelta("r2"),
        ChatEvent::finished("length")};  // a finish reason stays once given; no [DONE] still finishes
    EXPECT_EQ(events, expected);
}

TEST(OpenAICompatibleClient, StreamCitationsOnceUsageEveryTimeAndDoneStops) {
    // Empty citation URLs are skipped, and the index is the 1-based position in citations, hence 1
    // and 3. Titles come from the search result at the same position, and that result's own url is
    // not used. Only the first citations list is emitted. Every usage yields its own event,
    // reasoning_tokens comes from completion_tokens_details, and nothing after "[DONE]" is read.
    auto events = feedAll({
        R"({"choices":[{"delta":{"content":"A"}}],"citations":["https://a.example/1","","https://c.example/3"],)"
        R"("search_results":[{"title":"One"},{"title":"Two"},{"title":"Three","url":"https://ignored"}],)"
        R"("usage":{"prompt_tokens":5,"completion_tokens":2}})",
        R"({"citations":["https://later.example"],"usage":{"prompt_tokens":6,"completion_tokens":3,"completion_tokens_details":{"reasoning_tokens":1}}})",
        "[DONE]",
        R"({"choices":[{"delta":{"content":"after"}}]})",
    });
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], ChatEvent::textDelta("A"));
    ASSERT_EQ(events[1].kind, ChatEvent::Kind::citations);
    const auto& c = events[1].citations;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].index, 1);
    EXPECT_EQ(c[0].title, "One");
    EXPECT_EQ(c[1].index, 3);
    EXPECT_EQ(c[1].url, "https://c.example/3");
    EXPECT_EQ(c[1].title, "Three");
    EXPECT_EQ(events[2], ChatEvent::usageEvent({5, 2, std::nullopt}));
    EXPECT_EQ(events[3], ChatEvent::usageEvent({6, 3, 1}));
    EXPECT_EQ(events[4], ChatEvent::finished(std::nullopt));
}

TEST(OpenAICompatibleClient, AnswerCompletionAndModelList) {
    // The cost is 1000 * 1 + 500 * 2 = 2000 per million, so 0.002.
    auto m = model(ProviderID::perplexity, "sonar");
    m.pricing = core::ModelPricing{1, 2};
    // parseCompletion reads a choice's delta when the choice has no message, and it keeps the
    // citations.
    auto msg = OpenAICompatibleClient::parseCompletion(
        R"({"choices":[{"delta":{"content":"hi","reasoning":"why"}}],"citations":["https://x.example"],)"
        R"("usage":{"prompt_tokens":1000,"completion_tokens":500}})",
        m, ProviderID::perplexity);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->text, "hi");
    EXPECT_EQ(msg->reasoning, "why");
    EXPECT_EQ(msg->citations.size(), 1u);
    EXPECT_DOUBLE_EQ(*msg->estimatedCost, (1000 * 1 + 500 * 2) / 1e6);

    // An empty message object falls back to the choice-level text.
    auto text = OpenAICompatibleClient::parseCompletion(R"({"choices":[{"message":{},"text":"legacy"}]})", m,
                                                        ProviderID::perplexity);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "legacy");
    EXPECT_TRUE(text->citations.empty());
    EXPECT_FALSE(text->usage || text->estimatedCost);

    // No choices, an empty object, or a choice with text but no message object all report no
    // message. The text fallback needs a message member to be present.
    for (const char* noMessage : {R"({"choices":[]})", R"({})", R"({"choices":[{"text":"x"}]})"})
        EXPECT_EQ(
            OpenAICompatibleClient::parseCompletion(noMessage, m, ProviderID::perplexity).error().detail(),
            "response contained no message")
            << noMessage;
    // A wrongly typed usage is a decode failure, with a different detail from a missing message.
    auto bad = OpenAICompatibleClient::parseCompletion(R"({"usage":{"prompt_tokens":"1"}})", m,
                                                       ProviderID::perplexity);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().detail().starts_with("decode failed: ")) << bad.error().detail();

    // For gemini the "models/" prefix is stripped, whether the list is wrapped in data or given as
    // a bare array.
    const std::vector<std::string> ids{"gemini-x", "plain"};
    EXPECT_EQ(*OpenAICompatibleClient::parseModelList(R"({"data":[{"id":"models/gemini-x"},{"id":"plain"}]})",
                                                      ProviderID::gemini),
              ids);
    EXPECT_EQ(*OpenAICompatibleClient::parseModelList(R"([{"id":"models/gemini-x"},{"id":"plain"}])",
                                                      ProviderID::gemini),
              ids);
    EXPECT_TRUE(OpenAICompatibleClient::parseModelList(R"({"data":[]})", ProviderID::openai)->empty());
    // A models key, non-JSON text or a numeric id are all rejected as an unrecognized shape.
    for (const char* bad2 : {R"({"models":[{"id":"a"}]})", "garbage", R"({"data":[{"id":1}]})"})
        EXPECT_EQ(OpenAICompatibleClient::parseModelList(bad2, ProviderID::openai).error().detail(),
                  "unrecognized /models response shape")
            << bad2;
}
