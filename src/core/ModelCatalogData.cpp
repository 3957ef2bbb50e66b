/*
 * Holds the built-in model list as a constant table of compact rows and turns it, on first use,
 * into one shared vector of AIModel values plus a per-provider view into that vector. Each row
 * spells its capability and parameter flags as short letter strings that caps() and params()
 * decode at compile time. Absent token limits and prices are marked with sentinels, and built()
 * turns these into empty optionals. built() creates the shared object once and never changes it
 * afterwards, and all() and rows() hand out references into it that stay valid for the rest of the
 * program.
 */
#include "core/ModelCatalogData.h"

#include <array>
#include <string_view>

namespace velmo::core {

namespace {

using P = ProviderID;

// Capability letters, one per flag in declaration order ("-" when unset): V T R S J C.
consteval ModelCapabilities caps(const char (&s)[7]) {
    // Each place is tested against one fixed letter, so a flag is set only when its letter stands
    // at its own place: caps("VT-SJ-") gives true, true, false, true, true, false. A wrong letter
    // at a place reads as unset rather than failing. The parameter takes exactly six characters
    // plus the terminator, so a literal of another length does not compile, and consteval forces
    // every call to be evaluated at compile time.
    return {s[0] == 'V', s[1] == 'T', s[2] == 'R', s[3] == 'S', s[4] == 'J', s[5] == 'C'};
}

// Parameter letters, one per flag in declaration order: t p f P M e K s.
consteval ParameterSupport params(const char (&s)[9]) {
    // Same scheme with eight places. Letters are case-sensitive, so 't' at the first place and 'P'
    // at the fourth are tested independently of 'p' at the second. params("tp---e--") sets the
    // first, second and sixth flags; params("--------") sets none. A nine-character string is
    // required, so a row with a missing dash does not compile.
    return {s[0] == 't', s[1] == 'p', s[2] == 'f', s[3] == 'P',
            s[4] == 'M', s[5] == 'e', s[6] == 'K', s[7] == 's'};
}

// A row has exactly one status, so built() can never produce a model that is both legacy and
// recommended.
enum Status { kPlain, kRecommended, kLegacy };
// Sentinel for an unknown maxOutputTokens; built() compares against it and leaves the model's
// optional empty.
constexpr std::int64_t kNone = -1;
// Both prices negative. built() checks only inputPerMTok against zero, so any row whose input
// price is zero or more counts as priced and keeps both of its numbers.
constexpr ModelPricing kUnpriced{-1, -1};

// A literal type, so the whole table can be a constexpr array evaluated at compile time; the
// string_views refer to string literals, which exist for the whole program.
struct Row {
    ProviderID provider;
    std::string_view id;
    std::string_view displayName;
    std::int64_t contextWindow;
    std::int64_t maxOutputTokens;  // kNone when unknown
    // Always produced by caps(), so it holds six plain booleans in declaration order.
    ModelCapabilities capabilities;
    ModelPricing pricing;  // kUnpriced when no prices are recorded
    // Always produced by params(), eight booleans in declaration order.
    ParameterSupport parameterSupport;
    Status status;
};

// clang-format off
constexpr Row kRows[] = {
    {P::openai, "gpt-5.6-sol", "GPT-5.6 Sol", 1050000, 128000, caps("VTRSJ-"), {5, 30}, params("----Me--"), kRecommended},
    {P::openai, "gpt-5.6-terra", "GPT-5.6 Terra", 1050000, 128000, caps("VTRSJ-"), {2.5, 15}, params("----Me--"), kRecommended},
    {P::openai, "gpt-5.6-luna", "GPT-5.6 Luna", 1050000, 128000, caps("VTRSJ-"), {1, 6}, params("----Me--"), kPlain},
    {P::openai, "chat-latest", "ChatGPT Latest", 128000, kNone, caps("VT-SJ-"), {5, 30}, params("tpfPM---"), kPlain},
    {P::openai, "gpt-5.5", "GPT-5.5", 400000, kNone, caps("VTRSJ-"), {5, 30}, params("----Me--"), kPlain},
    {P::openai, "gpt-5.4", "GPT-5.4", 400000, 128000, caps("VTRSJ-"), {2.5, 15}, params("----Me--"), kPlain},
    {P::openai, "gpt-5.4-mini", "GPT-5.4 mini", 400000, kNone, caps("VTRSJ-"), {0.75, 4.5}, params("----Me--"), kPlain},
    {P::openai, "gpt-5.4-nano", "GPT-5.4 nano", 400000, kNone, caps("VTRSJ-"), {0.2, 1.25}, params("----Me--"), kPlain},
    {P::openai, "gpt-5.3-chat-latest", "GPT-5.3 Chat Latest", 128000, kNone, caps("VT-SJ-"), kUnpriced, params("tpfPM---"), kPlain},
    {P::openai, "gpt-5.2", "GPT-5.2", 400000, 128000, caps("VTRSJ-"), {1.75, 14}, params("----Me--"), kPlain},
    {P::openai, "gpt-5.2-chat-latest", "GPT-5.2 Chat Latest", 128000, 16000, caps("VT-SJ-"), {1.75, 14}, params("tpfPM---"), kPlain},
    {P::openai, "gpt-5.1", "GPT-5.1", 400000, 128000, caps("VTRSJ-"), {1.25, 10}, params("----Me--"), kPlain},
    {P::openai, "gpt-5", "GPT-5", 400000, 128000, caps("VTRSJ-"), {1.25, 10}, params("----Me--"), kPlain},
    {P::openai, "gpt-5-mini", "GPT-5 mini", 400000, 128000, caps("VTRSJ-"), {0.25, 2}, params("----Me--"), kPlain},
    {P::openai, "gpt-5-nano", "GPT-5 nano", 400000, 128000, caps("VTRSJ-"), {0.05, 0.4}, params("----Me--"), kPlain},
    {P::openai, "o3", "OpenAI o3", 200000, 100000, caps("VTRSJ-"), {2, 8}, params("----Me--"), kPlain},
    {P::openai, "o4-mini", "OpenAI o4-mini", 200000, 100000, caps("VTRSJ-"), {1.1, 4.4}, params("----Me--"), kPlain},
    {P::openai, "o3-mini", "OpenAI o3-mini", 200000, 100000, caps("-TRSJ-"), {1.1, 4.4}, params("----Me--"), kLegacy},
    {P::openai, "o1", "OpenAI o1", 200000, 100000, caps("VTRSJ-"), {15, 60}, params("----Me--"), kLegacy},
    {P::openai, "gpt-4.1", "GPT-4.1", 1047576, 32768, caps("VT-SJ-"), {2, 8}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-4.1-mini", "GPT-4.1 mini", 1047576, 32768, caps("VT-SJ-"), {0.4, 1.6}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-4.1-nano", "GPT-4.1 nano", 1047576, 32768, caps("VT-SJ-"), {0.1, 0.4}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-4o", "GPT-4o", 128000, 16384, caps("VT-SJ-"), {2.5, 10}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-4o-mini", "GPT-4o mini", 128000, 16384, caps("VT-SJ-"), {0.15, 0.6}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-4-turbo", "GPT-4 Turbo", 128000, 4096, caps("VT-SJ-"), {10, 30}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-4", "GPT-4", 8192, 8192, caps("-T-S--"), {30, 60}, params("tpfP----"), kLegacy},
    {P::openai, "gpt-3.5-turbo", "GPT-3.5 Turbo", 16385, 4096, caps("-T-SJ-"), {0.5, 1.5}, params("tpfP----"), kLegacy},
    {P::anthropic, "claude-opus-5", "Claude Opus 5", 1000000, 128000, caps("VTRSJ-"), {5, 25}, params("------K-"), kRecommended},
    {P::anthropic, "claude-sonnet-5", "Claude Sonnet 5", 1000000, 128000, caps("VTRSJ-"), {3, 15}, params("------K-"), kRecommended},
    {P::anthropic, "claude-fable-5", "Claude Fable 5", 1000000, 128000, caps("VTRSJ-"), {10, 50}, params("--------"), kPlain},
    {P::anthropic, "claude-opus-4-8", "Claude Opus 4.8", 1000000, 128000, caps("VTRSJ-"), {5, 25}, params("------K-"), kPlain},
    {P::anthropic, "claude-opus-4-7", "Claude Opus 4.7", 1000000, 128000, caps("VTRSJ-"), {5, 25}, params("------K-"), kPlain},
    {P::anthropic, "claude-opus-4-6", "Claude Opus 4.6", 1000000, 128000, caps("VTRSJ-"), {5, 25}, params("tp----K-"), kPlain},
    {P::anthropic, "claude-sonnet-4-6", "Claude Sonnet 4.6", 1000000, 128000, caps("VTRSJ-"), {3, 15}, params("tp----K-"), kPlain},
    {P::anthropic, "claude-haiku-4-5-20251001", "Claude Haiku 4.5", 200000, 64000, caps("VTRSJ-"), {1, 5}, params("tp----K-"), kPlain},
    {P::anthropic, "claude-opus-4-5-20251101", "Claude Opus 4.5", 200000, 64000, caps("VTRSJ-"), {5, 25}, params("tp----K-"), kLegacy},
    {P::anthropic, "claude-sonnet-4-5-20250929", "Claude Sonnet 4.5", 1000000, 64000, caps("VTRSJ-"), {3, 15}, params("tp----K-"), kLegacy},
    {P::anthropic, "claude-opus-4-1-20250805", "Claude Opus 4.1", 200000, 32000, caps("VTRSJ-"), {15, 75}, params("tp----K-"), kLegacy},
    {P::xai, "grok-4.5", "Grok 4.5", 500000, kNone, caps("VTRSJ-"), {2, 6}, params("tp---e--"), kRecommended},
    {P::xai, "grok-4.3", "Grok 4.3", 1000000, kNone, caps("VTRSJ-"), {1.25, 2.5}, params("tp---e--"), kPlain},
    {P::xai, "grok-4.20", "Grok 4.20 Reasoning", 1000000, kNone, caps("VTRSJ-"), {1.25, 2.5}, params("tp------"), kPlain},
    {P::xai, "grok-4.20-non-reasoning", "Grok 4.20 Non-Reasoning", 1000000, kNone, caps("VT-SJ-"), {1.25, 2.5}, params("tp------"), kPlain},
    {P::xai, "grok-code-fast-1", "Grok Code Fast 1", 256000, kNone, caps("VTRSJ-"), {1, 2}, params("tp------"), kRecommended},
    {P::mistral, "mistral-medium-latest", "Mistral Medium 3.5", 262144, kNone, caps("VTRSJ-"), {1.5, 7.5}, params("tpfP-e--"), kRecommended},
    {P::mistral, "mistral-large-latest", "Mistral Large 3", 262144, kNone, caps("VT-SJ-"), {0.5, 1.5}, params("tpfP----"), kRecommended},
    {P::mistral, "mistral-small-latest", "Mistral Small 4", 262144, kNone, caps("VTRSJ-"), {0.15, 0.6}, params("tpfP-e--"), kRecommended},
    {P::mistral, "codestral-latest", "Codestral", 256000, kNone, caps("-T-SJ-"), {0.3, 0.9}, params("tpfP----"), kPlain},
    {P::mistral, "ministral-14b-latest", "Ministral 3 14B", 262144, kNone, caps("VT-SJ-"), {0.2, 0.2}, params("tpfP----"), kPlain},
    {P::mistral, "ministral-8b-latest", "Ministral 3 8B", 262144, kNone, caps("VT-SJ-"), {0.15, 0.15}, params("tpfP----"), kPlain},
    {P::mistral, "ministral-3b-latest", "Ministral 3 3B", 131072, kNone, caps("VT-SJ-"), {0.1, 0.1}, params("tpfP----"), kPlain},
    {P::mistral, "magistral-medium-latest", "Magistral Medium", 131072, kNone, caps("-TRSJ-"), {2, 5}, params("tpfP----"), kLegacy},
    {P::mistral, "devstral-latest", "Devstral 2", 262144, kNone, caps("-T-SJ-"), {0.4, 2}, params("tpfP----"), kLegacy},
    {P::mistral, "open-mistral-nemo", "Mistral Nemo", 131072, kNone, caps("-T-SJ-"), {0.15, 0.15}, params("tpfP----"), kLegacy},
    {P::gemini, "gemini-3.6-flash", "Gemini 3.6 Flash", 1048576, 65536, caps("VTRSJ-"), {1.5, 7.5}, params("tp---e--"), kRecommended},
    {P::gemini, "gemini-3.5-flash", "Gemini 3.5 Flash", 1048576, 65536, caps("VTRSJ-"), {1.5, 9}, params("tp---e--"), kPlain},
    {P::gemini, "gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", 1048576, 65536, caps("VTRSJ-"), {0.3, 2.5}, params("tp---e--"), kRecommended},
    {P::gemini, "gemini-3.1-pro-preview", "Gemini 3.1 Pro (Preview)", 1048576, 65536, caps("VTRSJ-"), {2, 12}, params("tp---e--"), kRecommended},
    {P::gemini, "gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", 1048576, 65536, caps("VTRSJ-"), {0.25, 1.5}, params("tp---e--"), kPlain},
    {P::gemini, "gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 65536, caps("VTRSJ-"), {1.25, 10}, params("tp---e--"), kPlain},
    {P::gemini, "gemini-2.5-flash", "Gemini 2.5 Flash", 1048576, 65536, caps("VTRSJ-"), {0.3, 2.5}, params("tp---e--"), kPlain},
    {P::gemini, "gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", 1048576, 65536, caps("VTRSJ-"), {0.1, 0.4}, params("tp---e--"), kPlain},
    {P::gemini, "gemini-pro-latest", "Gemini Pro (Latest)", 1048576, 65536, caps("VTRSJ-"), kUnpriced, params("tp---e--"), kPlain},
    {P::gemini, "gemini-flash-latest", "Gemini Flash (Latest)", 1048576, 65536, caps("VTRSJ-"), kUnpriced, params("tp---e--"), kPlain},
    {P::gemini, "gemini-flash-lite-latest", "Gemini Flash-Lite (Latest)", 1048576, 65536, caps("VTRSJ-"), kUnpriced, params("tp---e--"), kPlain},
    {P::gemini, "gemini-3-flash-preview", "Gemini 3 Flash (Preview)", 1048576, 65536, caps("VTRSJ-"), {0.5, 3}, params("tp---e--"), kPlain},
    {P::gemini, "gemma-4-26b-a4b-it", "Gemma 4 26B", 262144, 32768, caps("---SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::gemini, "gemma-4-31b-it", "Gemma 4 31B", 262144, 32768, caps("---SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3.7-max", "Qwen3.7 Max", 1000000, kNone, caps("-TRSJ-"), {2.5, 7.5}, params("tp----K-"), kRecommended},
    {P::qwen, "qwen3.7-plus", "Qwen3.7 Plus", 1000000, 65536, caps("VTRSJ-"), {0.32, 1.28}, params("tp----K-"), kRecommended},
    {P::qwen, "qwen3.7-flash", "Qwen3.7 Flash", 1000000, 65536, caps("VTRSJ-"), {0.03, 0.13}, params("tp----K-"), kRecommended},
    {P::qwen, "qwen3.6-plus", "Qwen3.6 Plus", 1000000, kNone, caps("VTRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3.6-flash", "Qwen3.6 Flash", 1000000, kNone, caps("VTRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3.5-plus", "Qwen3.5 Plus", 1000000, kNone, caps("VTRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3.5-flash", "Qwen3.5 Flash", 1000000, kNone, caps("VTRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen-max", "Qwen Max", 128000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen-plus", "Qwen Plus", 1000000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen-turbo", "Qwen Turbo", 1000000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kLegacy},
    {P::qwen, "qwen-flash", "Qwen Flash", 1000000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3-coder-plus", "Qwen3 Coder Plus", 1000000, kNone, caps("-T-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-coder-flash", "Qwen3 Coder Flash", 1000000, kNone, caps("-T-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-coder-next", "Qwen3 Coder Next", 262144, kNone, caps("-T-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-coder-480b-a35b-instruct", "Qwen3 Coder 480B A35B", 262144, kNone, caps("-T-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-vl-plus", "Qwen3 VL Plus", 1000000, 65536, caps("VTRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3-vl-flash", "Qwen3 VL Flash", 1000000, 65536, caps("VTRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3-vl-235b-a22b-instruct", "Qwen3 VL 235B Instruct", 131072, kNone, caps("VT-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-vl-235b-a22b-thinking", "Qwen3 VL 235B Thinking", 131072, kNone, caps("VTRSJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qvq-max", "QVQ Max", 131072, kNone, caps("V-RSJ-"), kUnpriced, params("tp-----s"), kPlain},
    {P::qwen, "qwq-plus", "QwQ Plus", 131072, kNone, caps("-TRSJ-"), kUnpriced, params("tp-----s"), kPlain},
    {P::qwen, "qwen3.5-397b-a17b", "Qwen3.5 397B A17B", 262144, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3.5-122b-a10b", "Qwen3.5 122B A10B", 262144, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3.5-35b-a3b", "Qwen3.5 35B A3B", 262144, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "qwen3-235b-a22b-instruct-2507", "Qwen3 235B Instruct 2507", 262144, kNone, caps("-T-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-235b-a22b-thinking-2507", "Qwen3 235B Thinking 2507", 262144, kNone, caps("-TRSJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-next-80b-a3b-instruct", "Qwen3 Next 80B Instruct", 262144, kNone, caps("-T-SJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "qwen3-next-80b-a3b-thinking", "Qwen3 Next 80B Thinking", 262144, kNone, caps("-TRSJ-"), kUnpriced, params("tp------"), kPlain},
    {P::qwen, "deepseek-v4-pro", "DeepSeek V4 Pro (DashScope)", 1000000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "deepseek-v4-flash", "DeepSeek V4 Flash (DashScope)", 1000000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "glm-5.2", "GLM 5.2 (DashScope)", 198000, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::qwen, "kimi-k2.7-code", "Kimi K2.7 Code (DashScope)", 262144, kNone, caps("-TRSJ-"), kUnpriced, params("tp----K-"), kPlain},
    {P::deepseek, "deepseek-v4-flash", "DeepSeek V4 Flash", 1000000, 384000, caps("-TRSJ-"), {0.14, 0.28}, params("tp---eK-"), kRecommended},
    {P::deepseek, "deepseek-v4-pro", "DeepSeek V4 Pro", 1000000, 384000, caps("-TRSJ-"), {0.435, 0.87}, params("tp---eK-"), kRecommended},
    {P::kimi, "kimi-k3", "Kimi K3", 1048576, 131072, caps("VTRSJ-"), {3, 15}, params("----Me--"), kRecommended},
    {P::kimi, "kimi-k2.7-code", "Kimi K2.7 Code", 262144, kNone, caps("VTRSJ-"), {0.95, 4}, params("----M---"), kRecommended},
    {P::kimi, "kimi-k2.7-code-highspeed", "Kimi K2.7 Code Highspeed", 262144, kNone, caps("VTRSJ-"), {1.9, 8}, params("----M---"), kPlain},
    {P::kimi, "kimi-k2.6", "Kimi K2.6", 262144, kNone, caps("VTRSJ-"), {0.95, 4}, params("----M-K-"), kPlain},
    {P::kimi, "kimi-k2.5", "Kimi K2.5", 262144, kNone, caps("VTRSJ-"), {0.6, 3}, params("----M-K-"), kPlain},
    {P::kimi, "moonshot-v1-8k", "Moonshot v1 8K", 8192, kNone, caps("-T-SJ-"), {0.2, 2}, params("tpfP----"), kLegacy},
    {P::kimi, "moonshot-v1-32k", "Moonshot v1 32K", 32768, kNone, caps("-T-SJ-"), {1, 3}, params("tpfP----"), kLegacy},
    {P::kimi, "moonshot-v1-128k", "Moonshot v1 128K", 131072, kNone, caps("-T-SJ-"), {2, 5}, params("tpfP----"), kLegacy},
    {P::kimi, "moonshot-v1-auto", "Moonshot v1 Auto", 131072, kNone, caps("-T-SJ-"), kUnpriced, params("tpfP----"), kLegacy},
    {P::kimi, "moonshot-v1-8k-vision-preview", "Moonshot v1 8K Vision", 8192, kNone, caps("VT-SJ-"), {0.2, 2}, params("tpfP----"), kLegacy},
    {P::kimi, "moonshot-v1-32k-vision-preview", "Moonshot v1 32K Vision", 32768, kNone, caps("VT-SJ-"), {1, 3}, params("tpfP----"), kLegacy},
    {P::kimi, "moonshot-v1-128k-vision-preview", "Moonshot v1 128K Vision", 131072, kNone, caps("VT-SJ-"), {2, 5}, params("tpfP----"), kLegacy},
    {P::perplexity, "sonar", "Sonar", 128000, 128000, caps("---SJC"), {1, 1}, params("tp------"), kRecommended},
    {P::perplexity, "sonar-pro", "Sonar Pro", 200000, 8000, caps("---SJC"), {3, 15}, params("tp------"), kRecommended},
    {P::perplexity, "sonar-reasoning-pro", "Sonar Reasoning Pro", 128000, kNone, caps("--RSJC"), {2, 8}, params("tp---e--"), kPlain},
    {P::perplexity, "sonar-deep-research", "Sonar Deep Research", 128000, kNone, caps("--RSJC"), {2, 8}, params("tp---e--"), kPlain},
    {P::together, "moonshotai/Kimi-K3", "Kimi K3", 1000000, kNone, caps("-TRSJ-"), {3, 15}, params("tpfP----"), kRecommended},
    {P::together, "moonshotai/Kimi-K2.7-Code", "Kimi K2.7 Code", 262144, kNone, caps("-TRSJ-"), {0.95, 4}, params("tpfP----"), kPlain},
    {P::together, "moonshotai/Kimi-K2.6", "Kimi K2.6", 262144, kNone, caps("-TRSJ-"), {1.2, 4.5}, params("tpfP----"), kPlain},
    {P::together, "deepseek-ai/DeepSeek-V4-Pro", "DeepSeek V4 Pro", 512000, kNone, caps("-TRSJ-"), {1.74, 3.48}, params("tpfP----"), kRecommended},
    {P::together, "zai-org/GLM-5.2", "GLM 5.2", 512000, kNone, caps("-TRSJ-"), {1.4, 4.4}, params("tpfP----"), kPlain},
    {P::together, "Qwen/Qwen3.7-Max", "Qwen3.7 Max", 1000000, kNone, caps("-TRSJ-"), {1.25, 3.75}, params("tpfP---s"), kPlain},
    {P::together, "Qwen/Qwen3.7-Plus", "Qwen3.7 Plus", 1000000, kNone, caps("-T-SJ-"), {0.32, 1.28}, params("tpfP---s"), kPlain},
    {P::together, "Qwen/Qwen3.6-Plus", "Qwen3.6 Plus", 1000000, kNone, caps("-T-SJ-"), {0.5, 3}, params("tpfP---s"), kPlain},
    {P::together, "Qwen/Qwen3.5-9B", "Qwen3.5 9B", 262144, kNone, caps("-T-SJ-"), {0.17, 0.25}, params("tpfP---s"), kPlain},
    {P::together, "meta-llama/Llama-3.3-70B-Instruct-Turbo", "Llama 3.3 70B Turbo", 131072, kNone, caps("-T-SJ-"), {1.04, 1.04}, params("tpfP----"), kPlain},
    {P::together, "openai/gpt-oss-120b", "GPT-OSS 120B", 131072, kNone, caps("-TRSJ-"), {0.15, 0.6}, params("tpfP-e--"), kRecommended},
    {P::together, "openai/gpt-oss-20b", "GPT-OSS 20B", 131072, kNone, caps("-TRSJ-"), {0.05, 0.2}, params("tpfP-e--"), kPlain},
    {P::together, "nvidia/nemotron-3-ultra-550b-a55b", "Nemotron 3 Ultra 550B", 512288, kNone, caps("-TRSJ-"), {0.6, 3.6}, params("tpfP----"), kPlain},
    {P::together, "MiniMaxAI/MiniMax-M3", "MiniMax M3", 524288, kNone, caps("-TRSJ-"), {0.3, 1.2}, params("tpfP----"), kPlain},
    {P::together, "google/gemma-4-31B-it", "Gemma 4 31B", 262144, kNone, caps("-T-SJ-"), {0.39, 0.97}, params("tpfP---s"), kPlain},
    {P::together, "thinkingmachines/Inkling", "Inkling", 524288, kNone, caps("-TRSJ-"), {1, 4.05}, params("tpfP----"), kPlain},
    {P::deepinfra, "anthropic/claude-fable-5", "Claude Fable 5", 1000000, kNone, caps("VTRSJ-"), {10, 50}, params("tp------"), kPlain},
    {P::deepinfra, "anthropic/claude-opus-5", "Claude Opus 5", 1000000, kNone, caps("VTRSJ-"), {5, 25}, params("tp------"), kPlain},
    {P::deepinfra, "anthropic/claude-sonnet-5", "Claude Sonnet 5", 1000000, kNone, caps("VTRSJ-"), {2, 10}, params("tp------"), kPlain},
    {P::deepinfra, "anthropic/claude-opus-4-8", "Claude Opus 4.8", 1000000, kNone, caps("VTRSJ-"), {5, 25}, params("tp------"), kPlain},
    {P::deepinfra, "anthropic/claude-haiku-4-5", "Claude Haiku 4.5", 200000, kNone, caps("VTRSJ-"), {1, 5}, params("tp------"), kPlain},
    {P::deepinfra, "google/gemini-3.1-pro", "Gemini 3.1 Pro", 1000000, kNone, caps("VTRSJ-"), {2, 12}, params("tp------"), kPlain},
    {P::deepinfra, "google/gemini-3.5-flash", "Gemini 3.5 Flash", 1000000, kNone, caps("VTRSJ-"), {1.5, 9}, params("tp------"), kPlain},
    {P::deepinfra, "google/gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", 1000000, kNone, caps("VT-SJ-"), {0.25, 1.5}, params("tp------"), kPlain},
    {P::deepinfra, "google/gemini-2.5-pro", "Gemini 2.5 Pro", 1000000, kNone, caps("VTRSJ-"), {1.25, 10}, params("tp------"), kPlain},
    {P::deepinfra, "google/gemini-2.5-flash", "Gemini 2.5 Flash", 1000000, kNone, caps("VTRSJ-"), {0.3, 2.5}, params("tp------"), kPlain},
    {P::deepinfra, "deepseek-ai/DeepSeek-V4-Pro", "DeepSeek V4 Pro", 1048576, kNone, caps("-TRSJ-"), {1.3, 2.6}, params("tpfP----"), kRecommended},
    {P::deepinfra, "deepseek-ai/DeepSeek-V4-Flash", "DeepSeek V4 Flash", 1048576, kNone, caps("-T-SJ-"), {0.09, 0.18}, params("tpfP----"), kRecommended},
    {P::deepinfra, "deepseek-ai/DeepSeek-V3.1", "DeepSeek V3.1", 163840, kNone, caps("-TRSJ-"), {0.25, 0.95}, params("tpfP----"), kPlain},
    {P::deepinfra, "deepseek-ai/DeepSeek-R1-0528", "DeepSeek R1 0528", 163840, kNone, caps("--RS--"), {0.5, 2.15}, params("tpfP----"), kPlain},
    {P::deepinfra, "moonshotai/Kimi-K2.7-Code", "Kimi K2.7 Code", 262144, kNone, caps("-TRSJ-"), {0.74, 3.5}, params("tpfP----"), kPlain},
    {P::deepinfra, "moonshotai/Kimi-K2.6", "Kimi K2.6", 262144, kNone, caps("-TRSJ-"), {0.75, 3.5}, params("tpfP----"), kPlain},
    {P::deepinfra, "moonshotai/Kimi-K2.5", "Kimi K2.5", 262144, kNone, caps("-T-SJ-"), {0.45, 2.25}, params("tpfP---s"), kPlain},
    {P::deepinfra, "zai-org/GLM-5.2", "GLM 5.2", 1048576, kNone, caps("-TRSJ-"), {0.75, 2.4}, params("tpfP----"), kRecommended},
    {P::deepinfra, "zai-org/GLM-4.7", "GLM 4.7", 202752, kNone, caps("-TRSJ-"), {0.4, 1.75}, params("tpfP----"), kPlain},
    {P::deepinfra, "Qwen/Qwen3.7-Max", "Qwen3.7 Max", 256000, kNone, caps("-TRSJ-"), {2.5, 7.5}, params("tpfP----"), kPlain},
    {P::deepinfra, "Qwen/Qwen3.5-397B-A17B", "Qwen3.5 397B A17B", 262144, kNone, caps("-TRSJ-"), {0.45, 3}, params("tpfP----"), kPlain},
    {P::deepinfra, "Qwen/Qwen3-235B-A22B-Instruct-2507", "Qwen3 235B Instruct 2507", 262144, kNone, caps("-T-SJ-"), {0.09, 0.55}, params("tpfP----"), kPlain},
    {P::deepinfra, "Qwen/Qwen3-235B-A22B-Thinking-2507", "Qwen3 235B Thinking 2507", 262144, kNone, caps("-TRSJ-"), {0.23, 2.3}, params("tpfP----"), kPlain},
    {P::deepinfra, "Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo", "Qwen3 Coder 480B Turbo", 262144, kNone, caps("-T-SJ-"), {0.3, 1}, params("tpfP----"), kPlain},
    {P::deepinfra, "Qwen/Qwen3-VL-235B-A22B-Instruct", "Qwen3 VL 235B", 262144, kNone, caps("VT-SJ-"), {0.2, 0.88}, params("tpfP----"), kPlain},
    {P::deepinfra, "meta-llama/Llama-4-Maverick-17B-128E-Instruct-FP8", "Llama 4 Maverick", 1048576, kNone, caps("VT-SJ-"), {0.2, 0.8}, params("tpfP----"), kPlain},
    {P::deepinfra, "meta-llama/Llama-4-Scout-17B-16E-Instruct", "Llama 4 Scout", 327680, kNone, caps("VT-SJ-"), {0.1, 0.3}, params("tpfP----"), kPlain},
    {P::deepinfra, "meta-llama/Llama-3.3-70B-Instruct-Turbo", "Llama 3.3 70B Turbo", 131072, kNone, caps("-T-SJ-"), {0.1, 0.32}, params("tpfP----"), kPlain},
    {P::deepinfra, "meta-llama/Meta-Llama-3.1-8B-Instruct-Turbo", "Llama 3.1 8B Turbo", 131072, kNone, caps("-T-SJ-"), {0.02, 0.04}, params("tpfP----"), kPlain},
    {P::deepinfra, "openai/gpt-oss-120b", "GPT-OSS 120B", 131072, kNone, caps("-TRSJ-"), {0.037, 0.17}, params("tpfP-e--"), kRecommended},
    {P::deepinfra, "openai/gpt-oss-20b", "GPT-OSS 20B", 131072, kNone, caps("-TRSJ-"), {0.03, 0.14}, params("tpfP-e--"), kPlain},
    {P::deepinfra, "MiniMaxAI/MiniMax-M3", "MiniMax M3", 524288, kNone, caps("-TRSJ-"), {0.3, 1.2}, params("tpfP----"), kPlain},
    {P::deepinfra, "nvidia/NVIDIA-Nemotron-3-Ultra-550B-A55B", "Nemotron 3 Ultra 550B", 262144, kNone, caps("-TRSJ-"), {0.5, 2.2}, params("tpfP----"), kPlain},
    {P::deepinfra, "mistralai/Mistral-Small-3.2-24B-Instruct-2506", "Mistral Small 3.2 24B", 128000, kNone, caps("VT-SJ-"), {0.075, 0.2}, params("tpfP----"), kPlain},
    {P::cerebras, "gpt-oss-120b", "GPT-OSS 120B", 131072, 40000, caps("-TRSJ-"), {0.35, 0.75}, params("tpfPMe--"), kRecommended},
    {P::cerebras, "gemma-4-31b", "Gemma 4 31B", 131072, 40000, caps("VTRSJ-"), {0.99, 1.49}, params("tpfPMe--"), kPlain},
    {P::cerebras, "zai-glm-4.7", "GLM 4.7", 131072, 40000, caps("-TRSJ-"), {2.25, 2.75}, params("tpfPMe--"), kLegacy},
};
// clang-format on

static_assert(std::size(kRows) == 170);

// The expanded table: all owns the models, and each byProvider entry is a view of one contiguous
// slice of it, indexed by the provider's enum value. A provider with no rows keeps the empty span
// that the brace initialiser gives it.
struct Built {
    std::vector<AIModel> all;
    std::array<std::span<const AIModel>, kProviderCount> byProvider{};
};

// The function-local static is initialised on the first call, and the language makes that
// initialisation thread-safe; every later call returns the same object, which is never modified,
// so the spans into it never dangle.
const Built& built() {
    static const Built b = [] {
        Built r;
        // Reserving the full row count up front means the loop never reallocates. The spans are
        // made only after every row has been pushed, which is what keeps their pointers valid.
        r.all.reserve(std::size(kRows));
        for (const Row& row : kRows) {
            AIModel m;
            m.id = row.id;
            m.provider = row.provider;
            m.displayName = row.displayName;
            m.contextWindow = row.contextWindow;
            // kNone becomes an empty optional, so callers test maxOutputTokens for presence rather
            // than for -1; a row with 128000 yields an optional holding 128000.
            if (row.maxOutputTokens != kNone) m.maxOutputTokens = row.maxOutputTokens;
            m.capabilities = row.capabilities;
            // kUnpriced fails this test and leaves pricing empty, which
            // ModelCatalog::cheapestModel treats as infinitely dear; a row priced {1, 1} passes
            // and its pricing is copied whole.
            if (row.pricing.inputPerMTok >= 0) m.pricing = row.pricing;
            m.parameterSupport = row.parameterSupport;
            // The three-way status becomes two booleans; kPlain leaves both false.
            m.isLegacy = row.status == kLegacy;
            m.isRecommended = row.status == kRecommended;
            r.all.push_back(std::move(m));
        }
        // Rows of one provider are contiguous, in ProviderID order.
        std::size_t i = 0;
        // Walks maximal runs of one provider. Example: the first 27 rows share one provider, so
        // with i = 0 the inner loop stops at j = 27, that provider's entry becomes the 27 models
        // starting at the data pointer, and the next run starts at 27. Each run overwrites its
        // provider's entry, so a provider whose rows formed two separate runs would keep only the
        // later one.
        while (i < r.all.size()) {
            // The bound check comes first, so the last run stops at the end of the vector without
            // reading past it.
            std::size_t j = i;
            while (j < r.all.size() && r.all[j].provider == r.all[i].provider) ++j;
            // The enum value is used directly as an index, so every provider value in the table
            // must be below kProviderCount.
            r.byProvider[static_cast<std::size_t>(r.all[i].provider)] =
                std::span<const AIModel>(r.all.data() + i, j - i);
            i = j;
        }
        return r;
    }();
    return b;
}

}  // namespace

// Returns a reference into the shared static; ModelCatalog's constructor copies it into its own
// vector.
const std::vector<AIModel>& ModelCatalogData::all() {
    return built().all;
}

// One provider's rows in table order, viewing the shared vector without copying; it is empty for a
// provider with no rows and stays valid for the whole program.
std::span<const AIModel> ModelCatalogData::rows(ProviderID provider) {
    return built().byProvider[static_cast<std::size_t>(provider)];
}

}  // namespace velmo::core
