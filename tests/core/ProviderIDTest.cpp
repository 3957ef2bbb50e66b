/*
 * Checks the provider table: raw names parse only in their exact form and round-trip, the case
 * counts and order, the default base URLs and paths, the environment overrides of an upstream
 * origin, and which API family each provider belongs to. Only UpstreamOverride touches the
 * environment, setting one variable through ScopedEnv for each loop pass.
 */
#include "core/ProviderFamily.h"
#include "core/ProviderID.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace velmo::core;

TEST(ProviderID, RawValuesParseExactly) {
    EXPECT_EQ(providerFromRawValue("openai"), ProviderID::openai);
    EXPECT_EQ(providerFromRawValue("custom"), ProviderID::custom);
    // Case, surrounding spaces, a hyphen and the empty string all fail, so matching is byte for
    // byte.
    for (const char* bad : {"OpenAI", " openai", "", "openai ", "open-ai"})
        EXPECT_FALSE(providerFromRawValue(bad)) << bad;
    // Each case parses back from its own raw value, so no two cases can share a name.
    for (auto p : allProviderCases()) EXPECT_EQ(providerFromRawValue(rawValue(p)), p);
}

TEST(ProviderID, CasesAndBuiltIn) {
    // There are 13 cases with custom last, and the 12 built-ins run from openai to cerebras;
    // custom is not among them and has no default URL.
    EXPECT_EQ(allProviderCases().size(), 13u);
    EXPECT_EQ(allProviderCases().back(), ProviderID::custom);
    const auto b = builtInProviders();
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(b.front(), ProviderID::openai);
    EXPECT_EQ(b.back(), ProviderID::cerebras);
    EXPECT_EQ(displayName(ProviderID::gemini), "Google Gemini");
    EXPECT_EQ(displayName(ProviderID::qwen), "Alibaba Qwen");
    EXPECT_EQ(displayName(ProviderID::together), "Together AI");
}

TEST(ProviderID, DefaultBaseURLs) {
    EXPECT_FALSE(defaultBaseURL(ProviderID::custom));
    // Every built-in URL is https, has no trailing slash and ends in its own base path, so a path
    // can be joined with a single slash.
    for (auto p : builtInProviders()) {
        auto url = defaultBaseURL(p);
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->starts_with("https://")) << *url;
        EXPECT_FALSE(url->ends_with("/")) << *url;
        EXPECT_TRUE(url->ends_with(defaultBasePath(p))) << *url;
    }
    // deepseek and perplexity have an empty base path, so the ends_with check above holds
    // trivially for them, and a route is joined straight onto the URL.
    EXPECT_EQ(defaultBasePath(ProviderID::deepseek), "");
    EXPECT_EQ(defaultBasePath(ProviderID::perplexity), "");
    EXPECT_TRUE(defaultBaseURL(ProviderID::gemini)->ends_with("/v1beta/openai"));
    EXPECT_EQ(appendingPath(*defaultBaseURL(ProviderID::deepseek), "chat/completions"),
              "https://api.deepseek.com/chat/completions");
    // appendingPath leaves exactly one slash between the parts, even when both sides bring one.
    EXPECT_EQ(appendingPath("http://h/v1/", "/models"), "http://h/v1/models");
}

TEST(ProviderID, UpstreamOverride) {
    struct Case {
        const char* value;
        const char* expected;  // nullptr: the default stays
    } cases[] = {
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000/v1"},
        {"http://localhost:9000/", "http://localhost:9000/v1"},
        {"http://[::1]:9000", "http://[::1]:9000/v1"},
        {"https://proxy.example.com", "https://proxy.example.com/v1"},
        {"http://example.com:9000", nullptr},  // plain http only on loopback
        {"http://127.0.0.1.evil.com", nullptr},
        {"https://user:pw@example.com", nullptr},  // no userinfo
        {"https://example.com/path", nullptr},     // origin only
        {"ftp://127.0.0.1", nullptr},
        {"http://127.0.0.1:0", nullptr},
        {"http://127.0.0.1:70000", nullptr},
    };
    // The override is seen on each call: a valid origin drops its trailing slash and gains /v1.
    // Plain http is taken only for loopback hosts, and userinfo, a path, another scheme, or port 0
    // or 70000 leave the default.
    for (const auto& c : cases) {
        velmo::test::ScopedEnv env("VELMO_UPSTREAM_OPENAI", c.value);
        EXPECT_EQ(*defaultBaseURL(ProviderID::openai), c.expected ? c.expected : "https://api.openai.com/v1")
            << c.value;
    }
    // The native Gemini origin has its own variable and comes back without /v1.
    velmo::test::ScopedEnv env("VELMO_UPSTREAM_GEMINI_NATIVE", "http://127.0.0.1:1234");
    EXPECT_EQ(geminiNativeOrigin(), "http://127.0.0.1:1234");
}

TEST(ProviderID, FamiliesOfTheUpstreamAPIs) {
    // Only anthropic and gemini have their own families; every other case, custom included, is
    // OpenAI-compatible.
    for (const auto p : allProviderCases()) {
        const ProviderFamily expected = p == ProviderID::anthropic ? ProviderFamily::anthropic
                                        : p == ProviderID::gemini  ? ProviderFamily::gemini
                                                                   : ProviderFamily::openAICompatible;
        EXPECT_EQ(familyOf(p), expected) << rawValue(p);
    }
}
