#include "core/RequestLogStore.h"

#include "core/time/Iso8601.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

using namespace velmo::core;

namespace {

RequestLogEntry entry(int n) {
    RequestLogEntry e;
    e.id = "ID-" + std::to_string(n);
    e.date = *parseISO8601("2026-01-31T09:05:07Z");
    e.namespacedModelID = "openai/gpt-x";
    e.provider = ProviderID::openai;
    e.status = 200 + n;
    e.requestBody = RequestLogBody::ofBytes(R"({"request":)" + std::to_string(n) + "}");
    e.responseBody = RequestLogBody::plain("response " + std::to_string(n));
    return e;
}

}  // namespace

TEST(RequestLogStore, KeepsTheNewest500AndCountsEveryChange) {
    RequestLogStore log;
    EXPECT_EQ(log.revision(), 0);
    log.clear();
    EXPECT_EQ(log.revision(), 1);  // clearing an empty log is still a change

    for (int i = 1; i <= 501; ++i) log.append(entry(i));
    auto snap = log.snapshot();
    EXPECT_EQ(snap.revision, 502);
    ASSERT_EQ(snap.entries.size(), 500u);
    EXPECT_EQ(snap.entries.front()->id, "ID-2");
    EXPECT_EQ(snap.entries.back()->id, "ID-501");

    log.append(entry(502));
    EXPECT_EQ(log.entries().front().id, "ID-3");
    log.clear();
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(log.revision(), 504);
}

TEST(RequestLogStore, ChangesSinceGivesOnlyWhatAReaderLacks) {
    RequestLogStore log;
    auto ids = [](const RequestLogStore::Snapshot& s) {
        std::vector<std::string> out;
        for (const auto& e : s.entries) out.push_back(e->id);
        return out;
    };
    auto first = log.changesSince(-1);  // nothing copied yet: the whole (empty) log
    EXPECT_TRUE(first.reset);
    EXPECT_EQ(first.revision, 0);
    EXPECT_FALSE(log.changesSince(0).reset);  // current: nothing to copy

    for (int i = 1; i <= 3; ++i) log.append(entry(i));
    auto grown = log.changesSince(1);
    EXPECT_FALSE(grown.reset);
    EXPECT_EQ(grown.revision, 3);
    EXPECT_EQ(ids(grown), (std::vector<std::string>{"ID-2", "ID-3"}));
    auto same = log.changesSince(3);
    EXPECT_FALSE(same.reset);
    EXPECT_TRUE(same.entries.empty());

    log.clear();
    log.append(entry(4));
    auto afterClear = log.changesSince(3);  // a clear in between: the whole log replaces the copy
    EXPECT_TRUE(afterClear.reset);
    EXPECT_EQ(ids(afterClear), (std::vector<std::string>{"ID-4"}));
    EXPECT_FALSE(log.changesSince(4).reset);  // copied right after the clear: appends only
    EXPECT_EQ(ids(log.changesSince(4)), (std::vector<std::string>{"ID-4"}));
    EXPECT_TRUE(log.changesSince(99).reset);  // a revision this log never had

    for (int i = 5; i <= 600; ++i) log.append(entry(i));
    auto overrun = log.changesSince(5);  // more appended than the log keeps
    EXPECT_TRUE(overrun.reset);
    ASSERT_EQ(overrun.entries.size(), 500u);
    EXPECT_EQ(overrun.entries.front()->id, "ID-101");
}

TEST(RequestLogStore, ASnapshotKeepsTheEntriesItWasTakenWith) {
    RequestLogStore log;
    auto big = entry(1);
    big.requestBody = RequestLogBody::ofBytes(std::string(RequestLogEntry::kBodyLimit, 'q'));
    big.responseBody = RequestLogBody::plain("r\xC3\xA9ponse");
    log.append(big);
    log.append(entry(2));
    const auto before = log.snapshot();

    log.clear();
    for (int i = 3; i <= 503; ++i) log.append(entry(i));  // the first two would be gone anyway
    ASSERT_EQ(before.entries.size(), 2u);
    EXPECT_EQ(*before.entries[0], big);  // the same bytes as appended
    EXPECT_EQ(*before.entries[1], entry(2));
    EXPECT_EQ(log.entries().front(), entry(4));
    EXPECT_EQ(log.snapshot().entries.front(), log.snapshot().entries.front());  // shared, not copied
}

TEST(RequestLogStore, ABodyReadsAsTheTextMadeOnTheRequestPathBefore) {
    // Bodies keep their bytes and are turned into text when read: the text is what bodyText made
    // of the same bytes when it was built at once, for JSON, other bytes, invalid UTF-8 and a body
    // too long to keep (made at once).
    std::string longJSON = R"({"messages":[)";
    for (int i = 0; i < 2000; ++i)
        longJSON += R"({"role":"user","content":"caf\u00e9 )" + std::to_string(i) + R"("},)";
    longJSON += R"({"role":"user","content":"end"}],"model":"m"})";
    ASSERT_GT(longJSON.size(), RequestLogBody::kDeferLimit);
    for (const std::string& bytes : {std::string(R"({"b":1,"a":[true,null,"\u00e9"]})"), std::string("[1,2]"),
                                     std::string("not json \xff\xfe"), std::string(), longJSON}) {
        const auto body = RequestLogBody::ofBytes(bytes);
        EXPECT_EQ(body.text(), RequestLogEntry::bodyText(bytes));
        EXPECT_EQ(RequestLogBody(body), body);
    }
    EXPECT_EQ(RequestLogBody::plain("{\"as\": \"it is\"}").text(), "{\"as\": \"it is\"}");
}

TEST(RequestLogStore, ExportHoldsMetadataOnly) {
    RequestLogStore log;
    EXPECT_EQ(boost::json::parse(log.exportJSON()), boost::json::array());

    auto priced = entry(0);
    priced.latency = 0.0999;
    priced.upstreamTTFB = 0.0421;
    priced.usage = {12, 34, 5};
    priced.usageEstimated = true;
    priced.estimatedCost = 0.25;
    priced.localKeyName = "CLI";
    priced.streamed = true;
    log.append(priced);

    auto failed = entry(1);
    failed.provider = ProviderID::anthropic;
    failed.namespacedModelID = "anthropic/claude-x";
    failed.status = 502;
    failed.latency = 1.5;
    failed.errorMessage = "upstream failed";
    log.append(failed);

    const auto text = log.exportJSON();
    EXPECT_EQ(text.find("\"request\""), std::string::npos);
    EXPECT_EQ(text.find("response"), std::string::npos);
    EXPECT_LT(text.find("cost_usd"), text.find("usage_estimated"));  // sorted keys
    EXPECT_EQ(boost::json::parse(text), boost::json::parse(R"([
      {"cost_usd":0.25,"date":"2026-01-31T09:05:07Z","error":null,"input_tokens":12,"key":"CLI",
       "latency_ms":99,"model":"openai/gpt-x","output_tokens":34,"provider":"openai","status":200,
       "streamed":true,"ttfb_ms":42,"usage_estimated":true},
      {"cost_usd":null,"date":"2026-01-31T09:05:07Z","error":"upstream failed","input_tokens":0,"key":null,
       "latency_ms":1500,"model":"anthropic/claude-x","output_tokens":0,"provider":"anthropic","status":502,
       "streamed":false,"ttfb_ms":null,"usage_estimated":false}])"));
}

TEST(RequestLogStore, BodyTextIsPrettySortedCutAndValidUTF8) {
    EXPECT_EQ(RequestLogEntry::bodyText(R"({"b":1,"a":2})"), "{\n  \"a\" : 2,\n  \"b\" : 1\n}");
    EXPECT_EQ(RequestLogEntry::bodyText("not json"), "not json");
    EXPECT_EQ(RequestLogEntry::bodyText("\"a string\""),
              "\"a string\"");  // only objects and arrays are reformatted
    EXPECT_EQ(RequestLogEntry::bodyText("ok \xFF\xC3"), "ok \xEF\xBF\xBD\xEF\xBF\xBD");

    // A 30,000-byte JSON body keeps only the first 20,000 bytes of its pretty-printed text.
    std::string big = R"({"messages":[{"content":")" + std::string(30000, 'x') + R"(","role":"user"}]})";
    const auto text = RequestLogEntry::bodyText(big);
    EXPECT_EQ(text.size(), RequestLogEntry::kBodyLimit);
    EXPECT_EQ(text.rfind("{\n  \"messages\" : [", 0), 0u);

    // A cut through a multi-byte character leaves that character out, never a broken sequence.
    std::string accents;
    while (accents.size() < RequestLogEntry::kBodyLimit + 10) accents += "\xC3\xA9";
    const auto cut = RequestLogEntry::bodyText("x" + accents);
    EXPECT_EQ(cut, "x" + accents.substr(0, RequestLogEntry::kBodyLimit - 2));
}
