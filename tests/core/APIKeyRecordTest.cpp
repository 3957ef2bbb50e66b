/*
 * Checks how local API key records are generated, hashed, read from JSON and written back, and how
 * the file loader reports failure. Generated tokens are matched against a fixed pattern and
 * against their record, which keeps only a prefix and a SHA-256 hash. The JSON tests build records
 * from one fixed text, with optional keys appended through withTail.
 */
#include "core/APIKeyRecord.h"

#include "core/crypto/Sha256.h"
#include "core/json/Json.h"
#include "core/time/Iso8601.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fstream>
#include <regex>
#include <set>

using namespace velmo::core;
using velmo::test::TempDir;
namespace fs = std::filesystem;

TEST(APIKeyRecord, TokensHaveTheFixedFormAndOnlyTheirHashIsKept) {
    // The fixed prefix is nine characters long and is followed by exactly 32 ASCII letters or
    // digits.
    const std::regex form("^velmo-lk-[A-Za-z0-9]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {  // enough draws that "+" and "/" would have shown up unreplaced
        auto [record, token] = APIKeyRecord::generate("laptop");
        ASSERT_EQ(token.size(), APIKeyRecord::kTokenLength);
        ASSERT_TRUE(std::regex_match(token, form)) << token;
        // The kept prefix is the first 12 characters: the fixed nine plus three random ones. The
        // remaining 29 must never appear in the stored JSON.
        EXPECT_EQ(record.tokenPrefix, token.substr(0, 12));
        EXPECT_EQ(record.tokenHash, sha256Hex(token));
        EXPECT_EQ(record.name, "laptop");
        EXPECT_TRUE(record.enabled);
        EXPECT_FALSE(record.rateLimitPerMinute);
        EXPECT_FALSE(record.allowedModels);
        const std::string stored = json::write(toJson(record), json::Style::compact);
        EXPECT_EQ(stored.find(token.substr(12)), std::string::npos) << "the token must never be stored";
        seen.insert(token);
        seen.insert(record.id);
    }
    // 300 tokens plus 300 ids, all distinct: no two draws repeat and no id equals a token.
    EXPECT_EQ(seen.size(), 600u);
}

TEST(APIKeyRecord, HashIsLowercaseHexSHA256OfTheUTF8Bytes) {
    EXPECT_EQ(APIKeyRecord::hash(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
    EXPECT_EQ(APIKeyRecord::hash("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
    // Non-ASCII input is hashed as its raw UTF-8 bytes, giving the same digest as the plain
    // helper.
    EXPECT_EQ(APIKeyRecord::hash("velmo-lk-\xC3\xA9"), sha256Hex("velmo-lk-\xC3\xA9"));
}

namespace {

// Left without its closing brace, so withTail can append optional keys before closing the object
// and the array.
const char* kRecord = R"({
  "createdAt" : "2025-03-01T09:30:00Z",
  "enabled" : true,
  "id" : "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
  "name" : "CLI",
  "tokenHash" : "ab",
  "tokenPrefix" : "velmo-lk-abc")";

// withTail("") gives a one-record array with only the required keys.
std::string withTail(const std::string& tail) {
    return std::string("[") + kRecord + tail + "}]";
}

}  // namespace

TEST(APIKeyRecord, FileRoundTripsAndOptionalKeysStayOut) {
    auto plain = boost::json::parse(withTail(""));
    auto records = apiKeyRecordsFromJson(plain);
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_EQ(records->size(), 1u);
    const auto& r = records->front();
    // The lower-case id in the text is read back in upper case.
    EXPECT_EQ(r.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(formatISO8601(r.createdAt), "2025-03-01T09:30:00Z");
    EXPECT_FALSE(r.rateLimitPerMinute);
    EXPECT_FALSE(r.allowedModels);
    const auto back = toJson(*records);
    // Absent optionals are left out of the output rather than written as null.
    EXPECT_FALSE(back[0].as_object().contains("rateLimitPerMinute"));
    EXPECT_FALSE(back[0].as_object().contains("allowedModels"));
    EXPECT_EQ(*apiKeyRecordsFromJson(back), *records);

    auto full = apiKeyRecordsFromJson(boost::json::parse(
        withTail(R"(, "rateLimitPerMinute": 60, "allowedModels": ["openai/gpt-x", "openai/gpt-x"])")));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->front().rateLimitPerMinute, 60);
    // The duplicated model name collapses into one set element.
    EXPECT_EQ(full->front().allowedModels, std::set<std::string>{"openai/gpt-x"});
    EXPECT_EQ(*apiKeyRecordsFromJson(toJson(*full)), *full);
}

TEST(APIKeyRecord, OneBadRecordFailsTheWholeFile) {
    const std::string good = withTail("");
    // Each text breaks one rule. In order: not an array; a 7 next to a good record (the good text
    // minus its outer brackets); a missing required key; a string for a bool; a malformed id; an
    // unreadable date; a string for the model list; and a fractional rate limit.
    const std::string cases[] = {
        R"({"not": "an array"})",
        std::string("[").append(good, 1, good.size() - 2).append(", 7]"),
        std::regex_replace(good, std::regex(R"("enabled" : true,)"), ""),
        std::regex_replace(good, std::regex("true"), "\"yes\""),
        std::regex_replace(good, std::regex("e621e1f8-c36c"), "not-a-uuid-at"),
        std::regex_replace(good, std::regex("2025-03-01T09:30:00Z"), "yesterday"),
        withTail(R"(, "allowedModels": "openai/gpt-x")"),
        withTail(R"(, "rateLimitPerMinute": 1.5)"),
    };
    for (const auto& text : cases) EXPECT_FALSE(apiKeyRecordsFromJson(boost::json::parse(text))) << text;
}

TEST(APIKeyRecord, LoaderTellsAMissingFileFromABadOne) {
    TempDir tmp;
    const fs::path file = tmp.path() / "local-keys.json";
    auto missing = loadLocalKeys(file);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileLoadError::Kind::missing);

    // Valid JSON whose record lacks required keys counts as undecodable, not missing.
    std::ofstream(file) << "[{\"id\": 1}]";
    auto bad = loadLocalKeys(file);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, FileLoadError::Kind::undecodable);

    // trunc drops the earlier bad content before the good record is written.
    std::ofstream(file, std::ios::trunc) << withTail("");
    auto ok = loadLocalKeys(file);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
}
