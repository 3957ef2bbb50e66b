/*
 * Builds and splits the catalog-wide "provider/model" id, formats context-window badges and cost
 * estimates, and converts models and their parts to and from Boost.JSON values. The encoders write
 * the optional fields only when they are set, and the decoders treat those keys as optional while
 * requiring every other one. Decoding is strict and stops at the first bad field. The two flag
 * structs share one table-driven reader, so each one's key list fixes both the required keys and
 * the order in which they are checked.
 */
#include "core/AIModel.h"

#include "core/json/Json.h"

namespace velmo::core {

namespace bj = boost::json;

// The provider's raw value comes first, so a model id that itself contains "/" survives a round
// trip: raw "p" and id "org/m" give "p/org/m", which splitNamespacedID cuts back at the first
// slash into "p" and "org/m".
std::string namespacedModelID(ProviderID provider, std::string_view modelID) {
    std::string s(rawValue(provider));
    s.push_back('/');
    s.append(modelID);
    return s;
}

std::string AIModel::namespacedID() const {
    return namespacedModelID(provider, id);
}

// The returned modelID is a view into `ns`, so the caller must keep that string alive for as long
// as the result is used. An unknown prefix gives nothing, even when a slash is present.
std::optional<NamespacedID> splitNamespacedID(std::string_view ns) {
    const auto slash = ns.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto p = providerFromRawValue(ns.substr(0, slash));
    if (!p) return std::nullopt;
    return NamespacedID{*p, ns.substr(slash + 1)};
}

// Integer division truncates rather than rounds: 131072 gives "131K ctx", 999999 gives "999K ctx"
// and 1500000 gives "1M ctx". Zero and negative values fall into the first branch, for example "-5
// ctx".
std::string contextBadge(std::int64_t n) {
    if (n < 1000) return std::to_string(n) + " ctx";
    if (n < 1000000) return std::to_string(n / 1000) + "K ctx";
    return std::to_string(n / 1000000) + "M ctx";
}

std::string AIModel::contextBadge() const {
    return core::contextBadge(contextWindow);
}

// The token counts are converted to double before multiplying, so large counts do not overflow
// integers. For example, 2000 input tokens at 3.0 plus 500 output tokens at 15.0 give (6000 +
// 7500) / 1,000,000 = 0.0135 dollars.
std::optional<double> AIModel::estimatedCost(const TokenUsage& u) const {
    if (!pricing) return std::nullopt;
    return (static_cast<double>(u.inputTokens) * pricing->inputPerMTok +
            static_cast<double>(u.outputTokens) * pricing->outputPerMTok) /
           1000000.0;
}

bj::object toJson(const ModelCapabilities& c) {
    return {{"vision", c.vision},       {"tools", c.tools},       {"reasoning", c.reasoning},
            {"streaming", c.streaming}, {"jsonMode", c.jsonMode}, {"citations", c.citations}};
}

bj::object toJson(const ModelPricing& p) {
    return {{"inputPerMTok", p.inputPerMTok}, {"outputPerMTok", p.outputPerMTok}};
}

bj::object toJson(const ParameterSupport& p) {
    return {{"temperature", p.temperature},
            {"topP", p.topP},
            {"frequencyPenalty", p.frequencyPenalty},
            {"presencePenalty", p.presencePenalty},
            {"usesMaxCompletionTokens", p.usesMaxCompletionTokens},
            {"reasoningEffort", p.reasoningEffort},
            {"thinkingToggle", p.thinkingToggle},
            {"requiresStreaming", p.requiresStreaming}};
}

// Absent optionals are left out rather than written as null, and aiModelFromJson accepts them
// being absent.
bj::object toJson(const AIModel& m) {
    bj::object o;
    o["id"] = m.id;
    o["provider"] = rawValue(m.provider);
    o["displayName"] = m.displayName;
    o["contextWindow"] = m.contextWindow;
    if (m.maxOutputTokens) o["maxOutputTokens"] = *m.maxOutputTokens;
    o["capabilities"] = toJson(m.capabilities);
    if (m.pricing) o["pricing"] = toJson(*m.pricing);
    o["parameterSupport"] = toJson(m.parameterSupport);
    o["isLegacy"] = m.isLegacy;
    o["isRecommended"] = m.isRecommended;
    if (m.customBaseURL) o["customBaseURL"] = *m.customBaseURL;
    return o;
}

namespace {

// Reads required Boolean keys into the fields of a flag struct, failing on the first bad one.
template <typename T, std::size_t N>
Result<T, DecodeError> readFlags(const bj::value& v, const char* what,
                                 const std::pair<const char*, bool T::*> (&keys)[N]) {
    // T starts default-constructed, and every listed key then overwrites its field. Keys that are
    // not in the table are ignored.
    const auto* o = v.if_object();
    if (!o) return DecodeError{std::string(what) + " is not an object"};
    T t;
    for (const auto& [key, field] : keys) {
        auto b = json::boolMember(*o, key);
        // The first key in table order that is missing or not a Boolean is the one reported, and
        // nothing after it is read.
        if (!b) return DecodeError{std::string("missing or invalid \"") + key + "\" in " + what};
        t.*field = *b;
    }
    return t;
}

}  // namespace

Result<ModelCapabilities, DecodeError> modelCapabilitiesFromJson(const bj::value& v) {
    using C = ModelCapabilities;
    // Static, so the table is built once. A new flag needs an entry here, or it is never read and
    // keeps its default.
    static const std::pair<const char*, bool C::*> keys[] = {
        {"vision", &C::vision},       {"tools", &C::tools},       {"reasoning", &C::reasoning},
        {"streaming", &C::streaming}, {"jsonMode", &C::jsonMode}, {"citations", &C::citations}};
    return readFlags<C>(v, "capabilities", keys);
}

Result<ParameterSupport, DecodeError> parameterSupportFromJson(const bj::value& v) {
    using P = ParameterSupport;
    static const std::pair<const char*, bool P::*> keys[] = {
        {"temperature", &P::temperature},
        {"topP", &P::topP},
        {"frequencyPenalty", &P::frequencyPenalty},
        {"presencePenalty", &P::presencePenalty},
        {"usesMaxCompletionTokens", &P::usesMaxCompletionTokens},
        {"reasoningEffort", &P::reasoningEffort},
        {"thinkingToggle", &P::thinkingToggle},
        {"requiresStreaming", &P::requiresStreaming}};
    return readFlags<P>(v, "parameterSupport", keys);
}

Result<ModelPricing, DecodeError> modelPricingFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"pricing is not an object"};
    auto in = json::numberMember(*o, "inputPerMTok");
    auto out = json::numberMember(*o, "outputPerMTok");
    // Both prices are required, and either failure gives the same message.
    if (!in || !out) return DecodeError{"missing or invalid price in pricing"};
    return ModelPricing{*in, *out};
}

Result<AIModel, DecodeError> aiModelFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"model is not an object"};
    AIModel m;
    auto id = json::stringMember(*o, "id");
    if (!id) return DecodeError{"missing or invalid \"id\""};
    m.id = *id;
    auto prov = json::stringMember(*o, "provider");
    if (!prov) return DecodeError{"missing or invalid \"provider\""};
    auto p = providerFromRawValue(*prov);
    if (!p) return DecodeError{"unknown provider \"" + std::string(*prov) + "\""};
    m.provider = *p;
    auto name = json::stringMember(*o, "displayName");
    if (!name) return DecodeError{"missing or invalid \"displayName\""};
    m.displayName = *name;
    auto ctx = json::intMember(*o, "contextWindow");
    if (!ctx) return DecodeError{"missing or invalid \"contextWindow\""};
    m.contextWindow = *ctx;
    // A key that is present but has the wrong kind is an error, not a silent default.
    if (json::presentMember(*o, "maxOutputTokens")) {
        auto mo = json::intMember(*o, "maxOutputTokens");
        if (!mo) return DecodeError{"invalid \"maxOutputTokens\""};
        m.maxOutputTokens = *mo;
    }
    const auto* caps = o->if_contains("capabilities");
    if (!caps) return DecodeError{"missing \"capabilities\""};
    auto c = modelCapabilitiesFromJson(*caps);
    // Errors from the nested decoders pass through unchanged, without any prefix naming the model.
    if (!c) return c.error();
    m.capabilities = *c;
    if (json::presentMember(*o, "pricing")) {
        // The presence check comes first, so at() finds the key and does not throw.
        auto pr = modelPricingFromJson(o->at("pricing"));
        if (!pr) return pr.error();
        m.pricing = *pr;
    }
    const auto* ps = o->if_contains("parameterSupport");
    if (!ps) return DecodeError{"missing \"parameterSupport\""};
    auto params = parameterSupportFromJson(*ps);
    if (!params) return params.error();
    m.parameterSupport = *params;
    auto legacy = json::boolMember(*o, "isLegacy");
    if (!legacy) return DecodeError{"missing or invalid \"isLegacy\""};
    m.isLegacy = *legacy;
    auto rec = json::boolMember(*o, "isRecommended");
    if (!rec) return DecodeError{"missing or invalid \"isRecommended\""};
    m.isRecommended = *rec;
    if (json::presentMember(*o, "customBaseURL")) {
        auto url = json::stringMember(*o, "customBaseURL");
        if (!url) return DecodeError{"invalid \"customBaseURL\""};
        m.customBaseURL = std::string(*url);
    }
    return m;
}

}  // namespace velmo::core
