/*
 * Maps each provider to the upstream API family it speaks: Anthropic and Gemini have their own,
 * and all others, custom included, are OpenAI-compatible.
 */
#include "core/ProviderFamily.h"

namespace velmo::core {

ProviderFamily familyOf(ProviderID p) {
    switch (p) {
        case ProviderID::anthropic:
            return ProviderFamily::anthropic;
        case ProviderID::gemini:
            return ProviderFamily::gemini;
        case ProviderID::openai:
        case ProviderID::xai:
        case ProviderID::mistral:
        case ProviderID::qwen:
        case ProviderID::deepseek:
        case ProviderID::kimi:
        case ProviderID::perplexity:
        case ProviderID::together:
        case ProviderID::deepinfra:
        case ProviderID::cerebras:
        case ProviderID::custom:
            return ProviderFamily::openAICompatible;
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // byte.
    return ProviderFamily::openAICompatible;
}

}  // namespace velmo::core
