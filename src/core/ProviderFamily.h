#pragma once

#include "core/ProviderID.h"

#include <cstdint>

namespace velmo::core {

// The upstream API a provider speaks. Every place that treats the families differently switches
// on this without a `default:`, so a new family cannot silently pass as OpenAI-compatible.
enum class ProviderFamily : std::uint8_t {
    openAICompatible,  // chat completions with a bearer key
    anthropic,         // the Messages API
    gemini,            // the native generateContent API
};

ProviderFamily familyOf(ProviderID p);

}  // namespace velmo::core
