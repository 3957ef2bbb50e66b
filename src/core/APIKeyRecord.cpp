/*
 * Creates locally issued API keys and converts their records to and from Boost.JSON, and loads the
 * "local-keys.json" file. generate makes a random token and returns it once, together with a
 * record that holds only the token's hash and its first characters. Decoding checks one record at
 * a time and rejects the whole array at the first bad record, naming that record's index.
 * loadLocalKeys passes file read errors through as they are and reports decode failures as
 * undecodable.
 */
#include "core/APIKeyRecord.h"

#include "core/crypto/Random.h"
#include "core/crypto/Sha256.h"
#include "core/json/Json.h"
#include "core/time/Iso8601.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace velmo::core {

namespace bj = boost::json;

namespace {

constexpr std::size_t kRandomBytes = 24;

std::string tokenFromRandomBytes(const std::array<std::uint8_t, kRandomBytes>& bytes) {
    // 24 bytes encode to exactly 32 Base64 characters, never padded.
    std::array<unsigned char, 4 * kRandomBytes / 3 + 1> b64{};
    // EVP_EncodeBlock also writes a terminating NUL, which is why the buffer has one extra byte.
    // The returned count n excludes that NUL.
    const int n = EVP_EncodeBlock(b64.data(), bytes.data(), static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
    // After these replacements the random part holds only letters and digits. Together with the
    // 9-character prefix, this gives the 41 characters of kTokenLength.
    std::replace(text.begin(), text.end(), '+', 'a');
    std::replace(text.begin(), text.end(), '/', 'b');
    std::erase(text, '=');
    return std::string(APIKeyRecord::kTokenPrefix) + text;
}

}  // namespace

APIKeyRecord::Generated APIKeyRecord::generate(std::string name) {
    std::array<std::uint8_t, kRandomBytes> bytes{};
    fillRandom(bytes);
    Generated g;
    g.token = tokenFromRandomBytes(bytes);
    g.record.id = makeUUID();
    g.record.name = std::move(name);
    g.record.tokenHash = hash(g.token);
    // The 12 kept characters are the 9 fixed prefix characters plus the first 3 random ones.
    g.record.tokenPrefix = g.token.substr(0, kTokenPrefixLength);
    g.record.enabled = true;
    g.record.createdAt = Clock::current().now();
    return g;
}

std::string APIKeyRecord::hash(std::string_view token) {
    return sha256Hex(token);
}

bj::object toJson(const APIKeyRecord& r) {
    bj::object o;
    o["id"] = r.id;
    o["name"] = r.name;
    o["tokenHash"] = r.tokenHash;
    o["tokenPrefix"] = r.tokenPrefix;
    o["enabled"] = r.enabled;
    o["createdAt"] = formatISO8601(r.createdAt);
    if (r.rateLimitPerMinute) o["rateLimitPerMinute"] = *r.rateLimitPerMinute;
    // A std::set is written in sorted order with no duplicates. An empty set is still written, as
    // [], which keeps "no models" distinct from the key being absent, which means every model.
    if (r.allowedModels) {
        bj::array a;
        for (const auto& m : *r.allowedModels) a.emplace_back(m);
        o["allowedModels"] = std::move(a);
    }
    return o;
}

Result<APIKeyRecord, DecodeError> apiKeyRecordFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"key record is not an object"};
    APIKeyRecord r;
    auto requiredString = [&](std::string_view key, std::string& out) -> bool {
        auto s = json::stringMember(*o, key);
        if (!s) return false;
        out.assign(s->data(), s->size());
        return true;
    };
    std::string id, createdAt;
    if (!requiredString("id", id)) return DecodeError{"missing or invalid \"id\""};
    // This normalises the id, so ids that differ only in letter case decode to the same value.
    auto uuid = canonicalUUID(id);
    if (!uuid) return DecodeError{"\"id\" is not a UUID"};
    r.id = std::move(*uuid);
    if (!requiredString("name", r.name)) return DecodeError{"missing or invalid \"name\""};
    if (!requiredString("tokenHash", r.tokenHash)) return DecodeError{"missing or invalid \"tokenHash\""};
    if (!requiredString("tokenPrefix", r.tokenPrefix))
        return DecodeError{"missing or invalid \"tokenPrefix\""};
    auto enabled = json::boolMember(*o, "enabled");
    if (!enabled) return DecodeError{"missing or invalid \"enabled\""};
    r.enabled = *enabled;
    if (!requiredString("createdAt", createdAt)) return DecodeError{"missing or invalid \"createdAt\""};
    auto date = parseISO8601(createdAt);
    if (!date) return DecodeError{"\"createdAt\" is not an ISO 8601 date"};
    r.createdAt = *date;
    // An explicit null is treated the same as a missing key. Any other non-integer fails.
    if (const auto* rl = o->if_contains("rateLimitPerMinute"); rl && !rl->is_null()) {
        auto n = json::asInt(*rl);
        if (!n) return DecodeError{"invalid \"rateLimitPerMinute\""};
        r.rateLimitPerMinute = *n;
    }
    if (const auto* am = o->if_contains("allowedModels"); am && !am->is_null()) {
        const auto* a = am->if_array();
        if (!a) return DecodeError{"invalid \"allowedModels\""};
        // Duplicate names in the array collapse into one entry. An empty array gives an empty set,
        // which allows no model.
        std::set<std::string> models;
        for (const auto& e : *a) {
            const auto* s = e.if_string();
            if (!s) return DecodeError{"invalid \"allowedModels\""};
            models.emplace(s->data(), s->size());
        }
        r.allowedModels = std::move(models);
    }
    return r;
}

bj::array toJson(const std::vector<APIKeyRecord>& records) {
    bj::array a;
    a.reserve(records.size());
    for (const auto& r : records) a.emplace_back(toJson(r));
    return a;
}

Result<std::vector<APIKeyRecord>, DecodeError> apiKeyRecordsFromJson(const bj::value& v) {
    const auto* a = v.if_array();
    if (!a) return DecodeError{"local keys are not an array"};
    std::vector<APIKeyRecord> out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        auto r = apiKeyRecordFromJson((*a)[i]);
        // The message names the position of the failing record in the array, for example "record
        // 2: missing or invalid \"name\"".
        if (!r) return DecodeError{"record " + std::to_string(i) + ": " + r.error().message};
        out.push_back(std::move(*r));
    }
    return out;
}

Result<std::vector<APIKeyRecord>, FileLoadError> loadLocalKeys(const std::filesystem::path& file) {
    auto v = PersistenceService::readJSON(file);
    if (!v) return v.error();
    auto records = apiKeyRecordsFromJson(*v);
    if (!records) return FileLoadError{FileLoadError::Kind::undecodable, records.error().message};
    return std::move(*records);
}

}  // namespace velmo::core
