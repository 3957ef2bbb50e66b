#pragma once

#include "core/ProviderID.h"
#include "core/Result.h"
#include "core/TokenUsage.h"
#include "core/time/Clock.h"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>

namespace velmo::core {

// One finished chat-completions attempt as metered; recorded just before the matching
// RequestLogEntry with the same values.
struct UsageRecord {
    std::string id;  // canonical upper-case UUID
    SystemTime date{};
    std::string namespacedModelID;
    ProviderID provider = ProviderID::custom;
    std::optional<std::string> localKeyName;
    TokenUsage usage;
    bool usageEstimated = false;
    std::optional<double> estimatedCost;  // US dollars
    double latency = 0;                   // seconds
    bool streamed = false;
    int status = 200;

    bool operator==(const UsageRecord&) const = default;
};

// The field names as keys; "localKeyName" and "estimatedCost" left out when none.
boost::json::object toJson(const UsageRecord& r);
Result<UsageRecord, DecodeError> usageRecordFromJson(const boost::json::value& v);

}  // namespace velmo::core
