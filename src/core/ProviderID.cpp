/*
 * Holds the table of raw ids, display names, default origins, base paths and override variable
 * names, and answers every per-provider lookup from it by enum value. A base URL is the table
 * origin, or an environment override that acceptableOrigin accepts, followed by the fixed path. An
 * override that is unset, empty or rejected falls back to the built-in origin instead of failing.
 */
#include "core/ProviderID.h"

#include <cstdlib>

namespace velmo::core {

namespace {

struct ProviderInfo {
    std::string_view raw;
    std::string_view display;
    std::string_view origin;  // empty for custom
    std::string_view path;
    std::string_view envName;
};

// Indexed by the enum's numeric value, so rows must stay in ProviderID declaration order. Custom's
// empty origin is what makes defaultBaseURL give nothing for it.
constexpr std::array<ProviderInfo, kProviderCount> kInfo{{
    {"openai", "OpenAI", "https://api.openai.com", "/v1", "VELMO_UPSTREAM_OPENAI"},
    {"anthropic", "Anthropic", "https://api.anthropic.com", "/v1", "VELMO_UPSTREAM_ANTHROPIC"},
    {"xai", "xAI", "https://api.x.ai", "/v1", "VELMO_UPSTREAM_XAI"},
    {"mistral", "Mistral", "https://api.mistral.ai", "/v1", "VELMO_UPSTREAM_MISTRAL"},
    {"gemini", "Google Gemini", "https://generativelanguage.googleapis.com", "/v1beta/openai",
     "VELMO_UPSTREAM_GEMINI"},
    {"qwen", "Alibaba Qwen", "https://dashscope-intl.aliyuncs.com", "/compatible-mode/v1",
     "VELMO_UPSTREAM_QWEN"},
    {"deepseek", "DeepSeek", "https://api.deepseek.com", "", "VELMO_UPSTREAM_DEEPSEEK"},
    {"kimi", "Kimi", "https://api.moonshot.ai", "/v1", "VELMO_UPSTREAM_KIMI"},
    {"perplexity", "Perplexity", "https://api.perplexity.ai", "", "VELMO_UPSTREAM_PERPLEXITY"},
    {"together", "Together AI", "https://api.together.xyz", "/v1", "VELMO_UPSTREAM_TOGETHER"},
    {"deepinfra", "DeepInfra", "https://api.deepinfra.com", "/v1/openai", "VELMO_UPSTREAM_DEEPINFRA"},
    {"cerebras", "Cerebras", "https://api.cerebras.ai", "/v1", "VELMO_UPSTREAM_CEREBRAS"},
    {"custom", "Custom", "", "", ""},
}};

constexpr std::string_view kGeminiNativeOrigin = "https://generativelanguage.googleapis.com";

const ProviderInfo& info(ProviderID p) {
    return kInfo[static_cast<std::size_t>(p)];
}

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// An empty envName (custom) skips the lookup. An unset, empty or rejected variable gives nothing,
// so the caller uses its built-in origin.
std::optional<std::string> overrideOrigin(std::string_view envName) {
    if (envName.empty()) return std::nullopt;
    const char* v = std::getenv(std::string(envName).c_str());
    if (!v || !*v) return std::nullopt;
    return acceptableOrigin(v);
}

}  // namespace

const std::array<ProviderID, kProviderCount>& allProviderCases() {
    static constexpr std::array<ProviderID, kProviderCount> kAll{
        ProviderID::openai,     ProviderID::anthropic, ProviderID::xai,       ProviderID::mistral,
        ProviderID::gemini,     ProviderID::qwen,      ProviderID::deepseek,  ProviderID::kimi,
        ProviderID::perplexity, ProviderID::together,  ProviderID::deepinfra, ProviderID::cerebras,
        ProviderID::custom};
    return kAll;
}

std::vector<ProviderID> builtInProviders() {
    const auto& all = allProviderCases();
    // Drops the last case, so this relies on custom staying last in allProviderCases.
    return {all.begin(), all.end() - 1};
}

std::string_view rawValue(ProviderID p) {
    return info(p).raw;
}

std::optional<ProviderID> providerFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kProviderCount; ++i)
        if (kInfo[i].raw == raw) return static_cast<ProviderID>(i);
    return std::nullopt;
}

std::string_view displayName(ProviderID p) {
    return info(p).display;
}

std::string_view defaultBasePath(ProviderID p) {
    return info(p).path;
}

std::optional<std::string> defaultBaseURL(ProviderID p) {
    const auto& i = info(p);
    if (i.origin.empty()) return std::nullopt;
    std::string origin = overrideOrigin(i.envName).value_or(std::string(i.origin));
    return origin + std::string(i.path);
}

std::string geminiNativeOrigin() {
    return overrideOrigin("VELMO_UPSTREAM_GEMINI_NATIVE").value_or(std::string(kGeminiNativeOrigin));
}

std::optional<std::string> acceptableOrigin(std::string_view origin) {
    while (origin.ends_with('/')) origin.remove_suffix(1);
    bool secure;
    std::string_view rest;
    if (origin.starts_with("https://")) {
        secure = true;
        rest = origin.substr(8);
    } else if (origin.starts_with("http://")) {
        secure = false;
        rest = origin.substr(7);
    } else {
        return std::nullopt;
    }
    // Any slash, query, fragment, userinfo marker, whitespace or backslash after the scheme means
    // this is not a bare origin.
    if (rest.empty() || rest.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos) return std::nullopt;
    // Split off the port (an IPv6 literal keeps its brackets).
    std::string_view host = rest;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view after = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        rest = after.empty() ? std::string_view{} : after.substr(1);
    } else {
        const auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            rest = host.substr(colon + 1);
            host = host.substr(0, colon);
        } else {
            rest = {};
        }
    }
    if (host.empty()) return std::nullopt;
    if (!rest.empty()) {
        // At most five digits, so the accumulated port cannot overflow before the range check. A
        // zero-padded "08080" still passes as 8080.
        if (rest.size() > 5) return std::nullopt;
        unsigned port = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
    }
    if (!secure && !isLoopbackHost(host)) return std::nullopt;
    return std::string(origin);
}

std::string appendingPath(std::string_view base, std::string_view path) {
    std::string s(base);
    while (!s.empty() && s.back() == '/') s.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    s.push_back('/');
    s.append(path);
    return s;
}

}  // namespace velmo::core
