#pragma once

#include "core/Result.h"
#include "core/json/DecodeError.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::providers {

using core::DecodeError;

// The "x_velmo" extension of one model-list entry: what the catalog knows about the model.
// Optional fields are left out of the JSON when they have no value.
struct XVelmoModelInfo {
    std::string displayName;
    std::int64_t contextWindow = 0;
    std::optional<std::int64_t> maxOutputTokens;
    bool vision = false;
    bool tools = false;
    bool reasoning = false;
    std::optional<double> inputPerMTok;
    std::optional<double> outputPerMTok;
    std::optional<std::string> alias;

    boost::json::object toJson() const;
    static Result<XVelmoModelInfo, DecodeError> fromJson(const boost::json::value& v);
    bool operator==(const XVelmoModelInfo&) const = default;
};

// One entry of the model list ("id", "object", "created", "owned_by", optional "x_velmo").
struct OpenAIModelEntry {
    std::string id;
    std::string object;
    std::int64_t created = 0;
    std::string ownedBy;
    std::optional<XVelmoModelInfo> xVelmo;

    boost::json::object toJson() const;
    static Result<OpenAIModelEntry, DecodeError> fromJson(const boost::json::value& v);
    // Compact JSON text with "/" left unescaped.
    std::string encode() const;
    bool operator==(const OpenAIModelEntry&) const = default;
};

// The body of GET /v1/models: {"object": "list", "data": [...]}.
struct OpenAIModelList {
    std::string object;
    std::vector<OpenAIModelEntry> data;

    boost::json::object toJson() const;
    static Result<OpenAIModelList, DecodeError> fromJson(const boost::json::value& v);
    // Compact JSON text with "/" left unescaped.
    std::string encode() const;
    bool operator==(const OpenAIModelList&) const = default;
};

}  // namespace velmo::providers
