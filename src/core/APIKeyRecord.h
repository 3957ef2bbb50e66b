#pragma once

#include "core/PersistenceService.h"
#include "core/Result.h"
#include "core/TokenUsage.h"
#include "core/time/Clock.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::core {

// A locally issued API key as stored in "local-keys.json". The token itself is never kept: only
// its SHA-256 hash and the first 12 characters for recognising the key on screen.
struct APIKeyRecord {
    // Fixed start of every token: the product word, a hyphen, the key marker "lk", a hyphen.
    static constexpr std::string_view kTokenPrefix = "velmo-lk-";
    static constexpr std::size_t kTokenLength = 41;        // prefix + 32 random characters
    static constexpr std::size_t kTokenPrefixLength = 12;  // characters kept in tokenPrefix

    std::string id;  // canonical upper-case UUID
    std::string name;
    std::string tokenHash;    // 64 lowercase hexadecimal digits
    std::string tokenPrefix;  // the token's first 12 characters
    bool enabled = true;
    SystemTime createdAt{};
    std::optional<std::int64_t> rateLimitPerMinute;      // kept and written back; nothing enforces it
    std::optional<std::set<std::string>> allowedModels;  // none: every model; empty: none

    bool operator==(const APIKeyRecord&) const = default;

    struct Generated;
    // A new token (24 random bytes, Base64 with "+"->"a", "/"->"b", "=" removed, after the fixed
    // prefix) and its record: new UUID, `name` unchanged, enabled, created now.
    static Generated generate(std::string name);

    // Lowercase hexadecimal SHA-256 of the token's UTF-8 bytes (64 characters). Pure.
    static std::string hash(std::string_view token);
};

struct APIKeyRecord::Generated {
    APIKeyRecord record;
    std::string token;  // shown once, never stored
};

boost::json::object toJson(const APIKeyRecord& r);
// Strict: every key but "rateLimitPerMinute" and "allowedModels" (which may also be null) is
// required with the right type; "id" must be a UUID (kept in upper case).
Result<APIKeyRecord, DecodeError> apiKeyRecordFromJson(const boost::json::value& v);

// The "local-keys.json" document: an array of records in list order. One record that does not
// decode fails the whole document.
boost::json::array toJson(const std::vector<APIKeyRecord>& records);
Result<std::vector<APIKeyRecord>, DecodeError> apiKeyRecordsFromJson(const boost::json::value& v);

// Loads "local-keys.json" from `file`. `missing` means "no keys"; `unreadable` and `undecodable`
// mean the file exists but cannot be used (the gateway refuses to start on these).
Result<std::vector<APIKeyRecord>, FileLoadError> loadLocalKeys(const std::filesystem::path& file);

}  // namespace velmo::core
