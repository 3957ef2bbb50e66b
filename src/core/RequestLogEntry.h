#pragma once

#include "core/ProviderID.h"
#include "core/RequestLogBody.h"
#include "core/TokenUsage.h"
#include "core/time/Clock.h"

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::core {

// One finished chat-completions attempt of the gateway, as shown by the Requests screen.
struct RequestLogEntry {
    // Bodies are cut to this many bytes of their display text.
    static constexpr std::size_t kBodyLimit = 20000;

    std::string id;  // canonical upper-case UUID
    SystemTime date{};
    std::string method = "POST";
    std::string path = "/v1/chat/completions";
    std::string namespacedModelID;
    ProviderID provider = ProviderID::custom;
    int status = 200;
    bool streamed = false;
    double latency = 0;                  // seconds
    std::optional<double> upstreamTTFB;  // seconds; a relayed stream that succeeded only
    TokenUsage usage;
    bool usageEstimated = false;
    std::optional<double> estimatedCost;  // US dollars
    std::optional<std::string> localKeyName;
    std::optional<std::string> errorMessage;
    RequestLogBody requestBody;  // display text made when read
    RequestLogBody responseBody;

    bool operator==(const RequestLogEntry&) const = default;

    // The display text of a request or response body: pretty-printed with sorted keys when it
    // parses as a JSON object or array, else the raw bytes; then at most kBodyLimit bytes, cut
    // before a character that would straddle the limit, read as UTF-8 with every invalid
    // sequence replaced by U+FFFD. Never fails.
    // The text stops growing once it has kBodyLimit bytes, whatever the size or depth of the body.
    static std::string bodyText(std::string_view bytes);
    // The same for a body already parsed (an object or an array), without parsing it again.
    static std::string parsedBodyText(const boost::json::value& parsed);
    static std::string parsedBodyText(const boost::json::object& parsed);
};

}  // namespace velmo::core
