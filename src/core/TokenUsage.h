#pragma once

#include "core/Result.h"
#include "core/json/DecodeError.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmo::core {

// The token counts of one request: the unit of logging, metering and cost.
struct TokenUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::optional<std::int64_t> reasoningTokens;

    bool operator==(const TokenUsage&) const = default;
};

// {"inputTokens":..,"outputTokens":..[,"reasoningTokens":..]}
boost::json::object toJson(const TokenUsage& u);
Result<TokenUsage, DecodeError> tokenUsageFromJson(const boost::json::value& v);

}  // namespace velmo::core
