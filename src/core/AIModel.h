#pragma once

#include "core/ProviderID.h"
#include "core/Result.h"
#include "core/TokenUsage.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::core {

struct ModelCapabilities {
    bool vision = false;
    bool tools = false;
    bool reasoning = false;
    bool streaming = false;
    bool jsonMode = false;
    bool citations = false;

    bool operator==(const ModelCapabilities&) const = default;
};

// US dollars per one million tokens.
struct ModelPricing {
    double inputPerMTok = 0;
    double outputPerMTok = 0;

    bool operator==(const ModelPricing&) const = default;
};

// Which request parameters the upstream accepts, and how.
struct ParameterSupport {
    bool temperature = false;
    bool topP = false;
    bool frequencyPenalty = false;
    bool presencePenalty = false;
    bool usesMaxCompletionTokens = false;
    bool reasoningEffort = false;
    bool thinkingToggle = false;
    bool requiresStreaming = false;

    bool operator==(const ParameterSupport&) const = default;
};

// One model of one provider. `id` is the provider's own id (unique only within the provider).
struct AIModel {
    std::string id;
    ProviderID provider = ProviderID::custom;
    std::string displayName;
    std::int64_t contextWindow = 0;
    std::optional<std::int64_t> maxOutputTokens;
    ModelCapabilities capabilities;
    std::optional<ModelPricing> pricing;
    ParameterSupport parameterSupport;
    bool isLegacy = false;
    bool isRecommended = false;
    std::optional<std::string> customBaseURL;

    bool operator==(const AIModel&) const = default;

    // "<raw provider id>/<id>": the only id unique over the whole catalog.
    std::string namespacedID() const;
    // "999 ctx", "131K ctx", "1M ctx".
    std::string contextBadge() const;
    // (input × inputPerMTok + output × outputPerMTok) / 1,000,000; nothing without pricing.
    std::optional<double> estimatedCost(const TokenUsage& usage) const;
};

std::string contextBadge(std::int64_t contextWindow);
std::string namespacedModelID(ProviderID provider, std::string_view modelID);

// Splits a namespaced id at its first "/" into a known provider and the model id; nothing when the
// prefix is not a raw id or there is no "/".
struct NamespacedID {
    ProviderID provider;
    std::string_view modelID;
};
std::optional<NamespacedID> splitNamespacedID(std::string_view namespacedID);

boost::json::object toJson(const ModelCapabilities& c);
boost::json::object toJson(const ModelPricing& p);
boost::json::object toJson(const ParameterSupport& p);
boost::json::object toJson(const AIModel& m);

Result<ModelCapabilities, DecodeError> modelCapabilitiesFromJson(const boost::json::value& v);
Result<ModelPricing, DecodeError> modelPricingFromJson(const boost::json::value& v);
Result<ParameterSupport, DecodeError> parameterSupportFromJson(const boost::json::value& v);
Result<AIModel, DecodeError> aiModelFromJson(const boost::json::value& v);

}  // namespace velmo::core
