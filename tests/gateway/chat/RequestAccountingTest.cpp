/*
 * Tests RequestAccounting, which reads upstream usage objects into token counts plus an
 * "estimated" flag, records each request outcome once in the UsageMeter and once in the
 * RequestLogStore, estimates usage from character counts, formats logged bodies, and extracts an
 * answer's text. The fixture installs a stepping clock as the global clock before each test, so
 * every reading differs. That makes latency positive and puts a log entry's date after its usage
 * record's date. The meter and log persist across table cases, so each case inspects the newest
 * record and entry.
 */
#include "gateway/chat/RequestAccounting.h"

#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::gateway {
namespace {

namespace json = core::json;
using providers::ProviderError;

// Builds a routing result for an anthropic model with optional pricing. The namespaced id it
// yields is what the outcome tests expect as "anthropic/claude-test".
RequestRouter::Resolution resolution(std::optional<core::ModelPricing> pricing) {
    core::AIModel m;
    m.id = "claude-test";
    m.provider = core::ProviderID::anthropic;
    m.pricing = pricing;
    return {m, m.namespacedID()};
}

// Adds a non-fatal failure that shows the offending text, and returns a null value so the table
// loop keeps running.
boost::json::value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : boost::json::value();
}

// Parses a chat request body, reporting the body if parsing fails.
providers::ChatCompletionRequest chat(std::string_view body) {
    auto r = providers::ChatCompletionRequest::parse(body);
    EXPECT_TRUE(r.ok()) << body;
    return std::move(r).value();
}

// Each member is taken only when it has the right type and a whole, non-negative value. A string
// "10", the fraction 1.5, non-object details and a non-boolean flag are all dropped to zero or
// none, as are negative counts. A whole-number double such as 7.0 counts as 7.
TEST(RequestAccounting, ReadsUsageObjects) {
    struct Case {
        const char* name;
        std::optional<std::string> usage;  // none: no usage at all
        core::TokenUsage expected;
        bool estimated;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, {0, 0, std::nullopt}, false},
        {"not an object", "[1,2]", {0, 0, std::nullopt}, false},
        {"upstream counts",
         R"({"prompt_tokens":1000,"completion_tokens":500,"total_tokens":1500})",
         {1000, 500, std::nullopt},
         false},
        {"reasoning count",
         R"({"prompt_tokens":3,"completion_tokens":50,"completion_tokens_details":{"reasoning_tokens":40}})",
         {3, 50, 40},
         false},
        {"estimate flag",
         R"({"prompt_tokens":2,"completion_tokens":1,"x_velmo":{"usage_estimated":true}})",
         {2, 1, std::nullopt},
         true},
        {"whole-number doubles",
         R"({"prompt_tokens":7.0,"completion_tokens":2})",
         {7, 2, std::nullopt},
         false},
        {"malformed members",
         R"({"prompt_tokens":"10","completion_tokens":1.5,"completion_tokens_details":5,"x_velmo":{"usage_estimated":"yes"}})",
         {0, 0, std::nullopt},
         false},
        {"negative counts", R"({"prompt_tokens":-4,"completion_tokens":-1})", {0, 0, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<boost::json::value> v;
        if (c.usage) v = parsed(*c.usage);
        // A null pointer stands for an absent usage member, so the "none" and "not an object"
        // cases both read as zeros.
        const auto r = RequestAccounting::UsageReading::from(v ? &*v : nullptr);
        EXPECT_EQ(r.usage, c.expected);
        EXPECT_EQ(r.estimated, c.estimated);
    }
}

// A clock whose every reading moves on by one millisecond, so two readings are never equal.
class SteppingClock : public core::Clock {
public:
    // `now` and `monotonicNow` share one counter, so successive calls to either are one
    // millisecond apart. Readings of the two kinds interleave on the same sequence.
    core::SystemTime now() const override { return core::fromUnixSeconds(1'700'000'000) + tick(); }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(100)) + tick();
    }

private:
    std::chrono::milliseconds tick() const { return std::chrono::milliseconds(++m_ticks); }
    // Mutable because the clock's readers are const yet must advance the count.
    mutable int m_ticks = 0;
};

class RequestAccountingTest : public ::testing::Test {
protected:
    // RequestAccounting reads the installed global clock. TearDown uninstalls it because the
    // fixture, and this clock with it, is destroyed after each test.
    void SetUp() override { core::Clock::install(&m_clock); }
    void TearDown() override { core::Clock::install(nullptr); }

    SteppingClock m_clock;
    std::shared_ptr<core::UsageMeter> m_meter = std::make_shared<core::UsageMeter>();
    std::shared_ptr<core::RequestLogStore> m_log = std::make_shared<core::RequestLogStore>();
    // Members initialise in declaration order, so this must stay below the meter and the log;
    // declared above them, it would receive empty pointers.
    RequestAccounting m_accounting{m_meter, m_log};
};

TEST_F(RequestAccountingTest, RecordsOneUsageRecordThenOneLogEntryPerOutcome) {
    struct Case {
        const char* name;
        std::optional<core::ModelPricing> pricing;
        std::optional<std::string> usage;  // success with this usage; none with `error` set
        std::optional<ProviderError> error;
        bool streamed;
        std::optional<double> ttfb;
        // expected
        int status;
        core::TokenUsage tokens;
        bool estimated;
        std::optional<double> cost;
        std::optional<std::string> errorMessage;
    };
    // Pricing is per million tokens, 3.0 for prompt and 15.0 for completion. The first case gives
    // (1000·3 + 500·15) / 1e6 = 0.0105. A priced model with no usage costs 0.0, while an unpriced
    // one has no cost at all.
    const auto priced = core::ModelPricing{3.0, 15.0};
    // The failure case expects this error's 429 status and its OpenAI-form message in the log
    // entry.
    const auto rateLimited = ProviderError::rateLimited(core::ProviderID::anthropic);
    const std::vector<Case> cases = {
        {"upstream usage, priced",
         priced,
         R"({"prompt_tokens":1000,"completion_tokens":500})",
         {},
         false,
         {},
         200,
         {1000, 500, std::nullopt},
         false,
         0.0105,
         {}},
        {"estimated usage, streamed",
         priced,
         R"({"prompt_tokens":4,"completion_tokens":2,"total_tokens":6,"x_velmo":{"usage_estimated":true}})",
         {},
         true,
         0.25,
         200,
         {4, 2, std::nullopt},
         true,
         (4 * 3.0 + 2 * 15.0) / 1e6,
         {}},
        {"unpriced model",
         std::nullopt,
         R"({"prompt_tokens":10,"completion_tokens":5})",
         {},
         false,
         {},
         200,
         {10, 5, std::nullopt},
         false,
         std::nullopt,
         {}},
        {"priced model, no tokens",
         priced,
         std::nullopt,
         {},
         false,
         {},
         200,
         {0, 0, std::nullopt},
         false,
         0.0,
         {}},
        {"failure",
         priced,
         {},
         rateLimited,
         true,
         {},
         429,
         {0, 0, std::nullopt},
         false,
         std::nullopt,
         rateLimited.openAIWire().message},
    };

    const std::optional<core::APIKeyRecord> key = [] {
        core::APIKeyRecord k;
        k.name = "laptop";
        return std::optional<core::APIKeyRecord>(k);
    }();
    const std::string body = R"({"model":"claude-test","messages":[]})";
    const auto preview = core::RequestLogBody::ofBytes(body);

    // Records and entries accumulate over the cases, so after case i each store holds i + 1 items
    // and back() is the current case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto target = resolution(c.pricing);
        // The start time is read here, before recording, so the stepping clock makes every
        // measured latency greater than zero.
        const RequestAccounting::Attempt attempt{target, key, m_clock.monotonicNow(), c.streamed, preview};
        if (c.error) {
            m_accounting.recordFailure(attempt, *c.error);
        } else {
            std::optional<boost::json::value> usage;
            if (c.usage) usage = parsed(*c.usage);
            m_accounting.recordSuccess(attempt, usage ? &*usage : nullptr,
                                       core::RequestLogBody::plain("answer text"), c.ttfb);
        }

        const auto records = m_meter->records();
        const auto entries = m_log->entries();
        ASSERT_EQ(records.size(), i + 1);
        ASSERT_EQ(entries.size(), i + 1);
        const auto& r = records.back();
        const auto& e = entries.back();

        EXPECT_EQ(r.namespacedModelID, "anthropic/claude-test");
        EXPECT_EQ(r.provider, core::ProviderID::anthropic);
        EXPECT_EQ(r.localKeyName, "laptop");
        EXPECT_EQ(r.usage, c.tokens);
        EXPECT_EQ(r.usageEstimated, c.estimated);
        ASSERT_EQ(r.estimatedCost.has_value(), c.cost.has_value());
        if (c.cost) {
            EXPECT_DOUBLE_EQ(*r.estimatedCost, *c.cost);
        }
        EXPECT_EQ(r.streamed, c.streamed);
        EXPECT_EQ(r.status, c.status);
        EXPECT_GT(r.latency, 0.0);

        // The entry carries the record's values under its own id and a later date.
        EXPECT_NE(e.id, r.id);
        // The record's and the entry's timestamps come from separate clock readings, and the
        // stepping clock makes the entry's later.
        EXPECT_GT(e.date, r.date);
        EXPECT_EQ(e.method, "POST");
        EXPECT_EQ(e.path, "/v1/chat/completions");
        EXPECT_EQ(e.namespacedModelID, r.namespacedModelID);
        EXPECT_EQ(e.provider, r.provider);
        EXPECT_EQ(e.status, r.status);
        EXPECT_EQ(e.streamed, r.streamed);
        EXPECT_EQ(e.latency, r.latency);
        EXPECT_EQ(e.usage, r.usage);
        EXPECT_EQ(e.usageEstimated, r.usageEstimated);
        EXPECT_EQ(e.estimatedCost, r.estimatedCost);
        EXPECT_EQ(e.localKeyName, r.localKeyName);
        // A failure never carries a time to first byte, even when the case supplies one.
        EXPECT_EQ(e.upstreamTTFB, c.error ? std::nullopt : c.ttfb);
        EXPECT_EQ(e.errorMessage, c.errorMessage);
        // The stored preview is expanded to its pretty form when the entry is read.
        EXPECT_EQ(e.requestBody, RequestAccounting::prettyJSON(body));  // the same text, made when read
        EXPECT_EQ(e.responseBody, c.error ? "" : "answer text");
    }
}

TEST_F(RequestAccountingTest, OpenGatewayRecordsNoKeyName) {
    const auto target = resolution(std::nullopt);
    const std::optional<core::APIKeyRecord> none;
    // Without a key record, no key name is stored in either place.
    m_accounting.recordFailure({target, none, m_clock.monotonicNow(), false, core::RequestLogBody()},
                               ProviderError::networkError({true, "timed out"}));
    ASSERT_EQ(m_meter->records().size(), 1u);
    EXPECT_EQ(m_meter->records()[0].localKeyName, std::nullopt);
    // The network error built with `true` (marked "timed out") is recorded with status 504.
    EXPECT_EQ(m_meter->records()[0].status, 504);
    EXPECT_EQ(m_log->entries()[0].localKeyName, std::nullopt);
}

// Tokens are the character count divided by four, rounded down, with a minimum of one. So 3
// characters give 1, 8 give 2, 11 give 2, and empty output still gives 1. Characters are
// user-perceived ones: eight two-byte "é" give 2, and four "e" plus combining accent give 1 rather
// than 2. Messages are joined with a line feed, so "abcd\nefg" is 8 characters and gives 2.
TEST(RequestAccounting, EstimatesAQuarterOfTheCharacters) {
    struct Case {
        const char* name;
        std::string messages;  // the "messages" array
        std::string output;
        std::int64_t prompt;
        std::int64_t completion;
    };
    const std::vector<Case> cases = {
        {"three characters and no output", R"([{"role":"user","content":"abc"}])", "", 1, 1},
        {"eight characters", R"([{"role":"user","content":"abcdefgh"}])", "abcdefgh", 2, 2},
        {"eleven characters", R"([{"role":"user","content":"abcdefghijk"}])", "abcdefghijk", 2, 2},
        {"messages joined with a line feed",
         R"([{"role":"system","content":"abcd"},{"role":"user","content":"efg"}])", "", 2, 1},
        {"text parts", R"([{"role":"user","content":[{"type":"text","text":"abcdefgh"}]}])", "", 2, 1},
        {"multi-byte characters count once",
         R"([{"role":"user","content":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}])",
         "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", 2, 2},
        {"combining marks join their letter", R"([{"role":"user","content":"e\u0301e\u0301e\u0301e\u0301"}])",
         "", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = chat(R"({"model":"m","messages":)" + c.messages + "}");
        const auto usage = RequestAccounting::estimatedUsage(request, c.output);
        const boost::json::object expected{
            {"prompt_tokens", c.prompt},
            {"completion_tokens", c.completion},
            {"total_tokens", c.prompt + c.completion},
            {"x_velmo", {{"usage_estimated", true}}},
        };
        // Both sides are written with sorted keys so member order cannot cause a mismatch.
        EXPECT_EQ(json::write(usage, json::Style::sorted), json::write(expected, json::Style::sorted));
        const boost::json::value asValue = usage;
        // The estimate must read back as estimated through the same reader the accounting uses.
        EXPECT_TRUE(RequestAccounting::UsageReading::from(&asValue).estimated);
    }
}

TEST(RequestAccounting, LogBodiesArePrettySortedAndCut) {
    EXPECT_EQ(RequestAccounting::prettyJSON(R"({"b":1,"a":[true,null]})"),
              json::write(parsed(R"({"a":[true,null],"b":1})"), json::Style::prettySorted));

    // Not an object or array: the bytes as sent.
    EXPECT_EQ(RequestAccounting::prettyJSON("42"), "42");
    // Invalid JSON, and an empty string, are logged as given.
    EXPECT_EQ(RequestAccounting::prettyJSON("{not json"), "{not json");
    EXPECT_EQ(RequestAccounting::prettyJSON(""), "");

    // A long valid body: the first 20000 bytes of its pretty, sorted form.
    const std::string longText(25000, 'x');
    const std::string body = R"({"z":1,"a":")" + longText + R"("})";
    const std::string pretty = json::write(parsed(body), json::Style::prettySorted);
    const std::string logged = RequestAccounting::prettyJSON(body);
    // "a" sorts before "z", so the sorted form puts the long member first and the cut at 20000
    // bytes still contains its key.
    EXPECT_EQ(logged, pretty.substr(0, 20000));
    EXPECT_NE(logged.find("\"a\""), std::string::npos);

    // Invalid JSON is cut as sent; a character straddling the limit is left out, not mangled.
    std::string raw(19999, 'y');
    raw += "\u00e9tail";
    // "é" is two bytes. After 19999 bytes it would end at byte 20001, past the limit, so it is
    // dropped whole.
    EXPECT_EQ(RequestAccounting::prettyJSON(raw), std::string(19999, 'y'));
    raw = std::string(19998, 'y') + "\u00e9tail";
    // After 19998 bytes the two bytes of "é" end exactly at 20000 and are kept.
    EXPECT_EQ(RequestAccounting::prettyJSON(raw), std::string(19998, 'y') + "\u00e9");

    // Invalid bytes inside the cut become U+FFFD.
    EXPECT_EQ(RequestAccounting::prettyJSON("ab\xff"
                                            "c\xc3"),
              "ab\uFFFDc\uFFFD");
    // ED A0 80 would encode a UTF-16 surrogate, so each of the three bytes becomes its own U+FFFD.
    EXPECT_EQ(RequestAccounting::prettyJSON("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

TEST(RequestAccounting, ResponseTextIsTheFirstAnswer) {
    struct Case {
        const char* completion;
        const char* text;
    };
    const std::vector<Case> cases = {
        {R"({"choices":[{"message":{"role":"assistant","content":"hi"}},{"message":{"content":"no"}}]})",
         "hi"},
        {R"({"choices":[{"message":{"content":null}}]})", ""},
        {R"({"choices":[]})", ""},
        {R"({"choices":["x"]})", ""},
        {R"({"choices":[{"message":"hi"}]})", ""},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        // Only the first choice's message content string counts. A null content, an empty choices
        // array, a non-object choice or message, or a missing member each yield an empty string.
        EXPECT_EQ(RequestAccounting::responseText(parsed(c.completion).as_object()), c.text) << c.completion;
    }
}

}  // namespace
}  // namespace velmo::gateway
