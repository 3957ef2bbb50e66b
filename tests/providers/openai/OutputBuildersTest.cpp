/*
 * Exercises the JSON builders for OpenAI-compatible output: ChunkEmitter for streamed chunks and
 * whole completions, OpenAIError for error bodies and answers, and OpenAIModelList for the model
 * listing. A ChunkEmitter is built either from an explicit id, created time and model, or from a
 * model alone, in which case it takes a generated id and the installed Clock's time. Every text it
 * produces then repeats those three values. Chunk text escapes "/" as "\/", while error and
 * model-list text leaves "/" as is, and most checks compare parsed JSON with byte checks for
 * order, spacing and escaping.
 */
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/ChunkEmitter.h"
#include "providers/openai/OpenAIError.h"
#include "providers/openai/OpenAIModelList.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <string>

namespace bj = boost::json;
using velmo::core::DecodeError;
using velmo::core::ProviderID;
using velmo::providers::ChunkEmitter;
using velmo::providers::HeaderList;
using velmo::providers::HTTPStatus;
using velmo::providers::kInternalErrorBody;
using velmo::providers::OpenAIError;
using velmo::providers::OpenAIModelEntry;
using velmo::providers::OpenAIModelList;
using velmo::providers::ProviderError;
using velmo::providers::RouteResult;
using velmo::providers::XVelmoModelInfo;

namespace {

// Flags text that does not parse as a test failure but still returns a null value, so the calling
// check fails instead of the test crashing.
bj::value parseJSON(std::string_view text) {
    auto v = velmo::core::json::parse(text);
    EXPECT_TRUE(v) << "not JSON: " << text;
    return v ? *v : bj::value{};
}

class FixedClock : public velmo::core::Clock {
public:
    // fromUnixSeconds takes fractional seconds, so the emitter's cutting of the fraction can be
    // checked.
    explicit FixedClock(double unix) : m_t(velmo::core::fromUnixSeconds(unix)) {}
    // Returns the same time on every call, the one given at construction.
    velmo::core::SystemTime now() const override { return m_t; }

private:
    velmo::core::SystemTime m_t;
};

// The chunk object every delta builder wraps around its delta.
bj::value chunk(std::string_view deltaJSON, bj::value finish) {
    // finish_reason is passed as a value so callers can give null for mid-stream chunks or a
    // string for the last one.
    bj::object choice{{"index", 0}, {"delta", parseJSON(deltaJSON)}, {"finish_reason", finish}};
    return bj::object{{"id", "chatcmpl-0123456789ab"},
                      {"object", "chat.completion.chunk"},
                      {"created", 1700000000},
                      {"model", "openai/gpt-4o"},
                      {"choices", bj::array{choice}}};
}

}  // namespace

TEST(ChunkEmitter, ChunkForms) {
    // Explicit id, created and model make every chunk fully predictable.
    const ChunkEmitter e("chatcmpl-0123456789ab", 1700000000, "openai/gpt-4o");
    struct Case {
        std::string text;
        bj::value expected;
    } cases[] = {
        {e.roleChunk(), chunk(R"({"role":"assistant","content":""})", nullptr)},
        {e.contentChunk("a/b \"q\"\n"), chunk(R"({"content":"a/b \"q\"\n"})", nullptr)},
        {e.reasoningChunk("think"), chunk(R"({"reasoning_content":"think"})", nullptr)},
        {e.toolCallStartChunk(1, "call_X", "get_weather"),
         chunk(R"({"tool_calls":[{"index":1,"id":"call_X","type":"function",)"
               R"("function":{"name":"get_weather","arguments":""}}]})",
               nullptr)},
        {e.toolCallArgumentsChunk(0, R"({"city":"Paris"})"),
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"city\":\"Paris\"}"}}]})", nullptr)},
        {e.finishChunk("tool_calls"), chunk("{}", "tool_calls")},
    };
    // The role chunk opens with an empty content string and the tool-call start chunk with empty
    // arguments. Argument chunks carry only index and function.arguments, with the arguments text
    // held as an escaped JSON string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseJSON(c.text), c.expected);
        // One compact line with "/" written as "\/" (model id and delta text alike).
        EXPECT_EQ(c.text.find('\n'), std::string::npos);
        EXPECT_NE(c.text.find(R"("model":"openai\/gpt-4o")"), std::string::npos);
        EXPECT_EQ(c.text.find("openai/gpt-4o"), std::string::npos);
    }
    // Checked on raw text because parsing would hide whether "/" was escaped.
    EXPECT_NE(e.contentChunk("a/b").find(R"("content":"a\/b")"), std::string::npos);
    // No space anywhere, not even after colons or commas.
    EXPECT_EQ(e.roleChunk().find(' '), std::string::npos);
    // The envelope without delta or reason still carries both keys.
    EXPECT_EQ(bj::value(e.envelope(std::nullopt, std::nullopt)), chunk("{}", nullptr));
}

TEST(ChunkEmitter, UsageChunk) {
    const ChunkEmitter e("chatcmpl-0123456789ab", 1700000000, "openai/gpt-4o");
    const auto usage = parseJSON(
        R"({"prompt_tokens":3,"completion_tokens":5,"total_tokens":8,"x_velmo":{"usage_estimated":true}})");
    // The usage object is passed through whole, including its x_velmo extension.
    const std::string text = e.usageChunk(usage.as_object());
    const bj::value expected =
        bj::object{{"id", "chatcmpl-0123456789ab"}, {"object", "chat.completion.chunk"},
                   {"created", 1700000000},         {"model", "openai/gpt-4o"},
                   {"choices", bj::array{}},        {"usage", usage}};
    EXPECT_EQ(parseJSON(text), expected);
    // A usage chunk has an empty choices array and no finish_reason key at all, unlike the
    // envelope of delta chunks.
    EXPECT_EQ(text.find("finish_reason"), std::string::npos);
    EXPECT_NE(text.find(R"("model":"openai\/gpt-4o")"), std::string::npos);
}

TEST(ChunkEmitter, Completion) {
    const ChunkEmitter e("chatcmpl-0123456789ab", 1700000000, "anthropic/claude-x");
    const auto message = parseJSON(R"({"role":"assistant","content":"see https://x.y/z"})").as_object();
    const auto usage = parseJSON(R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})").as_object();

    // No extras, so only the six standard keys appear.
    const auto plain = e.completion(message, "stop", usage, {});
    const bj::value expected = bj::object{
        {"id", "chatcmpl-0123456789ab"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", "anthropic/claude-x"},
        {"choices", bj::array{bj::object{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}},
        {"usage", usage}};
    EXPECT_EQ(bj::value(plain), expected);
    EXPECT_EQ(plain.size(), 6u);

    // serialize applies the same escaping as chunk text, so the URL inside the message content
    // also gets "\/".
    const std::string text = ChunkEmitter::serialize(plain);
    EXPECT_EQ(parseJSON(text), expected);
    EXPECT_NE(text.find(R"(https:\/\/x.y\/z)"), std::string::npos);
    EXPECT_NE(text.find(R"("model":"anthropic\/claude-x")"), std::string::npos);

    // Extras are stored last and replace a standard key of the same name.
    const auto replaced = parseJSON(R"({"usage":{"total_tokens":99},"system_fingerprint":"fp"})").as_object();
    const auto withExtras = e.completion(message, "length", usage, replaced);
    // Six standard keys plus two extras gives seven, because usage overwrites the standard key and
    // only system_fingerprint is new.
    EXPECT_EQ(withExtras.size(), 7u);
    EXPECT_EQ(withExtras.at("usage"), parseJSON(R"({"total_tokens":99})"));
    EXPECT_EQ(withExtras.at("system_fingerprint"), "fp");
    // The finish reason given to completion still lands in choices when extras are present.
    EXPECT_EQ(withExtras.at("choices").at(0).at("finish_reason"), "length");
}

TEST(ChunkEmitter, IdentityOfOneResponse) {
    FixedClock clock(1700000123.9);
    // The emitters read the clock when built, so uninstalling it right after leaves their created
    // values fixed.
    velmo::core::Clock::install(&clock);
    const ChunkEmitter a("openai/gpt-4o");
    const ChunkEmitter b("openai/gpt-4o");
    velmo::core::Clock::install(nullptr);

    const std::regex idForm("^chatcmpl-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(a.id(), idForm)) << a.id();
    EXPECT_TRUE(std::regex_match(b.id(), idForm)) << b.id();
    // Two emitters built at the same instant still get different ids, so ids do not come from the
    // time alone.
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.created(), 1700000123);  // fraction cut off
    EXPECT_EQ(b.created(), a.created());

    // Every chunk and the completion of one emitter share id, created and model.
    const auto completion = a.completion({}, "stop", {}, {});
    // Includes a usage chunk and a completion with empty inputs to show the identity fields hold
    // for every output form.
    for (const auto& text : {a.roleChunk(), a.contentChunk("x"), a.finishChunk("stop"), a.usageChunk({}),
                             ChunkEmitter::serialize(completion)}) {
        const auto v = parseJSON(text).as_object();
        EXPECT_EQ(v.at("id").as_string(), a.id());
        EXPECT_EQ(v.at("created").as_int64(), a.created());
        EXPECT_EQ(v.at("model").as_string(), "openai/gpt-4o");
    }
}

TEST(OpenAIError, BodyBytes) {
    struct Case {
        OpenAIError error;
        std::string body;
    } cases[] = {
        {{{"Unknown request URL: GET /v2/x.", "invalid_request_error", std::nullopt, std::nullopt}},
         R"({"error":{"message":"Unknown request URL: GET /v2/x.","type":"invalid_request_error"}})"},
        {{{"m/1", "t", "p", "c"}}, R"({"error":{"code":"c","message":"m/1","param":"p","type":"t"}})"},
        {{{"only code", "t", std::nullopt, "c"}},
         R"({"error":{"code":"c","message":"only code","type":"t"}})"},
        {{{"quote \" and \\", "t", "", std::nullopt}},
         R"({"error":{"message":"quote \" and \\","param":"","type":"t"}})"},
    };
    for (const auto& c : cases) {
        // Byte equality: keys inside error come in alphabetical order, nullopt fields are left out
        // and an empty string param is written, while "/" stays unescaped.
        EXPECT_EQ(c.error.encode(), c.body);
        // Decoding the exact bytes back must give an equal error, so encode and fromJSON agree on
        // every field.
        auto back = OpenAIError::fromJSON(parseJSON(c.body));
        ASSERT_TRUE(back.ok()) << c.body;
        EXPECT_EQ(*back, c.error);
    }
}

TEST(OpenAIError, Answers) {
    // Caller headers X-A and X-B follow the Content-Type header the builder adds first, in the
    // order given.
    const auto r =
        OpenAIError::response(HTTPStatus::fromCode(401), "Invalid API key.", "authentication_error",
                              std::nullopt, "invalid_api_key", {{"X-A", "1"}, {"X-B", "2"}});
    EXPECT_EQ(r.kind, RouteResult::Kind::complete);
    EXPECT_EQ(r.status, (HTTPStatus{401, "Unauthorized"}));
    EXPECT_EQ(r.headers, (HeaderList{{"Content-Type", "application/json"}, {"X-A", "1"}, {"X-B", "2"}}));
    EXPECT_EQ(
        r.body,
        R"({"error":{"code":"invalid_api_key","message":"Invalid API key.","type":"authentication_error"}})");

    struct NotFound {
        std::string id;
        std::string body;
    } notFound[] = {
        {"openai/gpt-9",
         R"({"error":{"code":"model_not_found","message":"The model `openai/gpt-9` does not exist or you do not )"
         R"(have access to it.","param":"model","type":"invalid_request_error"}})"},
        {"", R"({"error":{"code":"model_not_found","message":"The model `` does not exist or you do not )"
             R"(have access to it.","param":"model","type":"invalid_request_error"}})"},
    };
    for (const auto& c : notFound) {
        // The id is inserted between backticks, so an empty id leaves them empty; param is model
        // in both cases.
        const auto m = OpenAIError::modelNotFound(c.id);
        EXPECT_EQ(m.status, (HTTPStatus{404, "Not Found"}));
        EXPECT_EQ(m.headers, (HeaderList{{"Content-Type", "application/json"}}));
        EXPECT_EQ(m.body, c.body);
    }
}

TEST(OpenAIError, FromProviderError) {
    struct Case {
        ProviderError error;
        int status;
        HeaderList headers;
        std::string body;
    } cases[] = {
        {ProviderError::rateLimited(ProviderID::openai, 2.5),
         429,
         {{"Content-Type", "application/json"}, {"Retry-After", "3"}},
         R"({"error":{"code":"upstream_rate_limited","message":"OpenAI rate-limited the request. Retry in 3s.",)"
         R"("type":"rate_limit_error"}})"},
        {ProviderError::from(429, "", ProviderID::openai),
         429,
         {{"Content-Type", "application/json"}},
         R"({"error":{"code":"upstream_rate_limited","message":"OpenAI rate-limited the request.",)"
         R"("type":"rate_limit_error"}})"},
        {ProviderError::from(400, R"({"error":{"message":"bad / worse"}})", ProviderID::anthropic),
         400,
         {{"Content-Type", "application/json"}},
         R"({"error":{"message":"Anthropic rejected the request: bad / worse","type":"invalid_request_error"}})"},
        {ProviderError::cancelled(),
         499,
         {{"Content-Type", "application/json"}},
         R"({"error":{"code":"client_disconnected","message":"The client disconnected.","type":"api_error"}})"},
    };
    for (const auto& c : cases) {
        // Rate limiting with 2.5 s to wait rounds to 3 for Retry-After and the message text; the
        // 429 built from an empty upstream body has no delay, so it gets neither.
        const auto r = OpenAIError::fromProviderError(c.error);
        EXPECT_EQ(r.status.code, c.status);
        EXPECT_EQ(r.headers, c.headers);
        EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(kInternalErrorBody, R"({"error":{"message":"internal error"}})");
}

TEST(OpenAIModelList, EncodeAndDecode) {
    // The second entry sets every optional info field to nullopt and the third has no info, so the
    // encoder's omission of absent values is seen at two levels.
    OpenAIModelList list{"list",
                         {{"openai/gpt-4o", "model", 1700000000, "openai",
                           XVelmoModelInfo{"GPT-4o", 128000, 16384, true, true, false, 2.5, 10.0, "fast"}},
                          {"custom/m", "model", 1700000000, "custom",
                           XVelmoModelInfo{"M", 8192, std::nullopt, false, false, false, std::nullopt,
                                           std::nullopt, std::nullopt}},
                          {"x/y", "model", 0, "x", std::nullopt}}};
    const std::string text = list.encode();
    const bj::value expected = parseJSON(R"({"object":"list","data":[
        {"id":"openai/gpt-4o","object":"model","created":1700000000,"owned_by":"openai",
         "x_velmo":{"display_name":"GPT-4o","context_window":128000,"max_output_tokens":16384,"vision":true,
                    "tools":true,"reasoning":false,"input_per_mtok":2.5,"output_per_mtok":10,"alias":"fast"}},
        {"id":"custom/m","object":"model","created":1700000000,"owned_by":"custom",
         "x_velmo":{"display_name":"M","context_window":8192,"vision":false,"tools":false,"reasoning":false}},
        {"id":"x/y","object":"model","created":0,"owned_by":"x"}]})");
    EXPECT_EQ(parseJSON(text), expected);
    EXPECT_EQ(text.find('\\'), std::string::npos) << "\"/\" must not be escaped: " << text;
    EXPECT_EQ(text.find_first_of("\n "), std::string::npos);
    // Encoding the third entry alone, which has no x_velmo, matches its element of the list.
    EXPECT_EQ(parseJSON(list.data[2].encode()), expected.at("data").at(2));

    // Round trip: decoding the encoded text gives a list equal to the one built.
    auto back = OpenAIModelList::fromJSON(parseJSON(text));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, list);
}

TEST(OpenAIModelList, DecodeRefusals) {
    const std::string info =
        R"("display_name":"D","context_window":1,"vision":true,"tools":false,"reasoning":false)";
    // An empty argument leaves x_velmo out of the entry entirely.
    auto entry = [](std::string_view xVelmo) {
        return std::string(R"({"id":"a/b","object":"model","created":1,"owned_by":"a")") +
               (xVelmo.empty() ? "" : R"(,"x_velmo":)" + std::string(xVelmo)) + "}";
    };
    struct Case {
        std::string entry;
        std::optional<DecodeError> error;
    } cases[] = {
        {entry(""), std::nullopt},
        {entry("null"), std::nullopt},
        {entry("{" + info + R"(,"alias":null,"max_output_tokens":null})"), std::nullopt},
        {R"({"id":"a/b","object":"model","owned_by":"a"})", DecodeError::missingKey("created")},
        {R"({"id":"a/b","object":"model","created":1.5,"owned_by":"a"})", DecodeError::wrongType("created")},
        {R"({"id":7,"object":"model","created":1,"owned_by":"a"})", DecodeError::wrongType("id")},
        {R"([1])", DecodeError::notAnObject("model entry")},
        {entry("[]"), DecodeError::notAnObject("x_velmo")},
        {entry(R"({"display_name":"D","context_window":1,"vision":true,"tools":false})"),
         DecodeError::missingKey("reasoning")},
        {entry("{" + info + R"(,"input_per_mtok":"1"})"), DecodeError::wrongType("input_per_mtok")},
        {entry("{" + info + R"(,"vision":1})"), DecodeError::wrongType("vision")},
    };
    // The key in each expected DecodeError names the field that fails, for example created when it
    // is missing or is 1.5, and reasoning when only that flag is left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto r = OpenAIModelEntry::fromJSON(parseJSON(c.entry));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error().message;
        }
    }
    // Each document lacks object or data, has data as an object, or holds an entry missing its
    // required keys.
    for (const char* bad : {R"({"data":[]})", R"({"object":"list"})", R"({"object":"list","data":{}})",
                            R"({"object":"list","data":[{"id":"x"}]})"})
        EXPECT_FALSE(OpenAIModelList::fromJSON(parseJSON(bad)).ok()) << bad;

    for (const char* bad : {R"({})", R"({"error":{"type":"t"}})",
                            R"({"error":{"message":"m","type":"t","code":5}})", R"({"error":"m"})"})
        EXPECT_FALSE(OpenAIError::fromJSON(parseJSON(bad)).ok()) << bad;
    // Explicit nulls for param and code decode as nullopt, the same as absent keys.
    auto nulls =
        OpenAIError::fromJSON(parseJSON(R"({"error":{"message":"m","type":"t","param":null,"code":null}})"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, (OpenAIError{{"m", "t", std::nullopt, std::nullopt}}));
}
