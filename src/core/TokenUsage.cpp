/*
 * Converts TokenUsage to and from a JSON object. toJson always writes both counts and adds
 * reasoningTokens only when it is set. tokenUsageFromJson requires both integer counts, treats an
 * absent or null reasoningTokens as unset, and rejects any other value that is not an integer.
 */
#include "core/TokenUsage.h"

#include "core/json/Json.h"

namespace velmo::core {

boost::json::object toJson(const TokenUsage& u) {
    boost::json::object o;
    o["inputTokens"] = u.inputTokens;
    o["outputTokens"] = u.outputTokens;
    if (u.reasoningTokens) o["reasoningTokens"] = *u.reasoningTokens;
    return o;
}

Result<TokenUsage, DecodeError> tokenUsageFromJson(const boost::json::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"token usage is not an object"};
    TokenUsage u;
    auto in = json::intMember(*o, "inputTokens");
    auto out = json::intMember(*o, "outputTokens");
    if (!in) return DecodeError{"missing or invalid \"inputTokens\""};
    if (!out) return DecodeError{"missing or invalid \"outputTokens\""};
    u.inputTokens = *in;
    u.outputTokens = *out;
    if (const auto* r = o->if_contains("reasoningTokens"); r && !r->is_null()) {
        auto rv = json::asInt(*r);
        if (!rv) return DecodeError{"invalid \"reasoningTokens\""};
        u.reasoningTokens = *rv;
    }
    return u;
}

}  // namespace velmo::core
