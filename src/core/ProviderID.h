#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::core {

// The closed list of upstream providers, in declaration order (every per-provider list follows it).
enum class ProviderID : std::uint8_t {
    openai,
    anthropic,
    xai,
    mistral,
    gemini,
    qwen,
    deepseek,
    kimi,
    perplexity,
    together,
    deepinfra,
    cerebras,
    custom,
};

inline constexpr std::size_t kProviderCount = 13;

// All 13 cases in declaration order.
const std::array<ProviderID, kProviderCount>& allProviderCases();
// Every case but `custom`, in order: the providers with built-in catalog rows.
std::vector<ProviderID> builtInProviders();

// The raw id ("openai", ...): the provider's identity in files, bodies, logs and namespaced ids.
std::string_view rawValue(ProviderID p);
// Exact, case-sensitive match of a raw id; anything else gives nothing.
std::optional<ProviderID> providerFromRawValue(std::string_view raw);
std::string_view displayName(ProviderID p);

// The provider's default base URL: a public https origin (or the override below) followed by the
// provider's fixed path; never ends in "/". `custom` has none.
//
// VELMO_UPSTREAM_<RAW ID IN UPPER CASE> replaces scheme, host and port (e.g. "http://127.0.0.1:9000");
// plain http is accepted only for loopback hosts, and an override that is not a bare origin is
// ignored.
std::optional<std::string> defaultBaseURL(ProviderID p);
// The fixed path part of the default base URL ("/v1", "" for the host root).
std::string_view defaultBasePath(ProviderID p);
// Origin of the native Gemini API (generateContent); VELMO_UPSTREAM_GEMINI_NATIVE overrides it.
std::string geminiNativeOrigin();

// Validates an origin override: "https://host[:port]" or "http://<loopback>[:port]", no path, no
// userinfo, no query. Returns the origin without a trailing "/", or nothing when unacceptable.
std::optional<std::string> acceptableOrigin(std::string_view origin);

// Appends an endpoint path as path components: exactly one "/" between base and path.
std::string appendingPath(std::string_view base, std::string_view path);

}  // namespace velmo::core
