/*
 * Checks chat messages and their parts: the defaults set on creation under a fixed clock, the JSON
 * round trip of every field, and which keys are required or optional. It also checks the exact raw
 * values of the enums and the absolute-URL check in both the default and a Latin-1 locale. JSON
 * inputs are built by parsing text or by editing the output of toJson. A single bad field must
 * fail the whole object.
 */
#include "core/ChatEvent.h"
#include "core/ChatRequest.h"
#include "core/Message.h"
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/time/Iso8601.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <clocale>
#include <string>

using namespace velmo::core;
namespace bj = boost::json;

namespace {

// A clock that always reports the time it was built with, so createdAt can be compared exactly.
class FixedClock : public Clock {
public:
    explicit FixedClock(SystemTime t) : m_t(t) {}
    SystemTime now() const override { return m_t; }

private:
    SystemTime m_t;
};

// Records a failure for bad text but still returns a null value, so the test goes on and fails at
// its next check.
bj::value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : bj::value();
}

}  // namespace

TEST(Message, CreationDefaultsAndIdentity) {
    const auto at = fromUnixSeconds(1'700'000'000);
    FixedClock clock(at);
    // The fixed clock is installed only around the two constructions and is removed before any
    // check.
    Clock::install(&clock);
    Message a(Message::Role::user, "hi");
    Message b(Message::Role::user, "hi");
    Clock::install(nullptr);

    EXPECT_EQ(a.createdAt, at);
    // 36 characters is the textual UUID form.
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_TRUE(a.attachments.empty() && a.citations.empty());
    EXPECT_FALSE(a.reasoning || a.modelID || a.provider || a.usage || a.estimatedCost || a.errorText);
    EXPECT_FALSE(a.isStreaming);
    EXPECT_NE(a.id, b.id);
    // Equality includes the id, so two messages with the same text differ until the id is copied.
    EXPECT_NE(a, b);  // same text, different ids
    b.id = a.id;
    EXPECT_EQ(a, b);
}

TEST(Message, JsonRoundTripKeepsEveryField) {
    Message m(Message::Role::assistant, "answer");
    m.createdAt = *parseISO8601("2025-03-01T09:30:00Z");
    m.reasoning = "thought";
    m.attachments.push_back(
        {makeUUID(), Attachment::Kind::image, "a.png", std::string("\x89PNG\0", 5), "image/png"});
    m.citations.push_back({makeUUID(), 1, "https://example.com/a", "A"});
    m.citations.push_back({makeUUID(), 3, "https://example.com/c", std::nullopt});
    m.modelID = "sonar";
    m.provider = ProviderID::perplexity;
    m.usage = TokenUsage{10, 20, 5};
    m.estimatedCost = 0.25;
    m.isStreaming = true;
    m.errorText = "oops";

    const auto text = json::write(toJson(m), json::Style::prettySorted);
    auto back = messageFromJson(parsed(text));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
    // The pretty sorted text writes the provider as its raw value and the date in ISO 8601 form.
    EXPECT_NE(text.find("\"provider\" : \"perplexity\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"createdAt\" : \"2025-03-01T09:30:00Z\""), std::string::npos);
}

TEST(Message, AbsentOptionalsAreLeftOutAndRequiredKeysAreEnforced) {
    Message m(Message::Role::user, "q");
    const auto o = toJson(m);
    for (const char* key : {"reasoning", "modelID", "provider", "usage", "estimatedCost", "errorText"})
        EXPECT_FALSE(o.contains(key)) << key;

    // Removing any one of these keys must fail the read.
    for (const char* key : {"id", "role", "text", "attachments", "citations", "createdAt", "isStreaming"}) {
        auto copy = o;
        copy.erase(key);
        EXPECT_FALSE(messageFromJson(copy)) << key;
    }

    // Null optionals read as absent; a wrong kind or an unknown case fails the whole message.
    auto withNull = o;
    // A null optional and an unknown key are both accepted.
    withNull["reasoning"] = nullptr;
    withNull["extra"] = 1;
    EXPECT_TRUE(messageFromJson(withNull));
    // Each pair puts one bad value into one key, in order: a wrong case, an unknown provider, a
    // string for a number, a number for a bool, and a malformed id.
    const std::pair<const char*, bj::value> bad[] = {{"role", "User"},
                                                     {"provider", "acme"},
                                                     {"estimatedCost", "1"},
                                                     {"isStreaming", 0},
                                                     {"id", "not-a-uuid"}};
    for (const auto& [key, value] : bad) {
        auto copy = o;
        copy[key] = value;
        EXPECT_FALSE(messageFromJson(copy)) << key;
    }
}

TEST(Message, AttachmentCitationAndParameterForms) {
    const std::string id = makeUUID();
    auto att = attachmentFromJson(
        parsed(R"({"id":")" + id +
               R"(","kind":"textFile","fileName":"a.txt","data":"aGk=","mimeType":"text/plain"})"));
    ASSERT_TRUE(att);
    // The data field is base64 text, and "aGk=" decodes to the two bytes of "hi".
    EXPECT_EQ(att->data, "hi");
    EXPECT_EQ(att->kind, Attachment::Kind::textFile);
    for (const char* kind : {"Image", "file", "text"}) {
        auto o = toJson(*att);
        o["kind"] = kind;
        EXPECT_FALSE(attachmentFromJson(o)) << kind;
    }
    auto badData = toJson(*att);
    // A single base64 character cannot decode, so the attachment fails.
    badData["data"] = "a";
    EXPECT_FALSE(attachmentFromJson(badData));

    auto cit = citationFromJson(parsed(R"({"id":")" + id + R"(","index":2,"url":"https://x.org/p"})"));
    ASSERT_TRUE(cit);
    EXPECT_FALSE(cit->title);
    EXPECT_FALSE(toJson(*cit).contains("title"));
    // An empty URL is not absolute, so the citation fails.
    EXPECT_FALSE(citationFromJson(parsed(R"({"id":")" + id + R"(","index":2,"url":""})")));

    // With nothing set, no keys are written.
    EXPECT_TRUE(toJson(ChatParameters{}).empty());
    ChatParameters p;
    p.maxTokens = 16;
    p.thinkingEnabled = false;
    p.reasoningEffort = "low";
    auto back = chatParametersFromJson(toJson(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    // Integers must be whole numbers and flags must be booleans.
    EXPECT_FALSE(chatParametersFromJson(parsed(R"({"maxTokens":1.5})")));
    EXPECT_FALSE(chatParametersFromJson(parsed(R"({"thinkingEnabled":"yes"})")));
}

TEST(Message, RawValuesAreExact) {
    EXPECT_EQ(messageRoleFromRawValue("assistant"), Message::Role::assistant);
    EXPECT_FALSE(messageRoleFromRawValue("Assistant"));
    EXPECT_EQ(attachmentKindFromRawValue("image"), Attachment::Kind::image);
    EXPECT_FALSE(attachmentKindFromRawValue("textfile"));
    // A scheme followed by a colon is enough; the mailto case shows that no host or slashes are
    // needed.
    for (const char* ok : {"https://a.b/c?d=e", "mailto:x@y", "http://127.0.0.1:8/"})
        EXPECT_TRUE(isAbsoluteURL(ok)) << ok;
    // Rejected in order: empty text, no colon, a space after the colon, an empty scheme, a scheme
    // starting with a digit, and nothing after the colon.
    for (const char* bad : {"", "example.com", "https://a b", ":x", "1http://a", "https:"})
        EXPECT_FALSE(isAbsoluteURL(bad)) << bad;
}

// The desktop takes the C library's locale from the environment, and in a Latin-1 locale <cctype>
// calls the bytes of "\xC3\xAA" (UTF-8 for "ê") letters: a URL's scheme is read in ASCII whatever
// the locale.
TEST(Message, AbsoluteURLsAreReadTheSameInEveryLocale) {
    // The current locale is saved so it can be put back at the end.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1"), nullptr)
        << "the de_DE.ISO-8859-1 locale is missing (scripts/install-deps.sh makes it)";
    const struct {
        const char* url;
        bool absolute;
    } cases[] = {
        {"\xC3\xAA:x", false},           // "ê" in UTF-8: two Latin-1 letters
        {"h\xE4ttp://a", false},         // "ä" in Latin-1 inside the scheme
        {"\xE4:x", false},               // and first
        {"https://a.b/\xC3\xAA", true},  // any byte above 0x20 after the colon
        {"Z39.50r://a", true},
    };
    // Z39.50r shows that digits and dots are allowed after the first letter of a scheme.
    for (const auto& c : cases) EXPECT_EQ(isAbsoluteURL(c.url), c.absolute) << c.url;
    // Restored even when an EXPECT failed. Only the failed ASSERT above returns before this point,
    // and in that case the locale was never changed.
    std::setlocale(LC_CTYPE, before.c_str());
}
