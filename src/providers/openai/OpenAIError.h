#pragma once

#include "core/Result.h"
#include "core/json/DecodeError.h"
#include "providers/http/RouteResult.h"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmo::providers {

using core::DecodeError;

class ProviderError;

// The body of every error answer the gateway gives: {"error":{"message","type","param","code"}},
// with "param" and "code" left out (never null) when they have no value.
struct OpenAIError {
    struct Body {
        std::string message;
        std::string type;
        std::optional<std::string> param;
        std::optional<std::string> code;

        boost::json::object toJson() const;
        // Reads a body object: "message" and "type" are required strings; "param" and "code" are
        // optional strings (null counts as absent).
        static Result<Body, DecodeError> fromJson(const boost::json::value& v);
        bool operator==(const Body&) const = default;
    };

    Body error;

    boost::json::object toJson() const;
    static Result<OpenAIError, DecodeError> fromJson(const boost::json::value& v);

    // The error encoder shared by every error answer: compact, keys sorted at every level, "/"
    // not escaped. Falls back to kInternalErrorBody if encoding fails. Safe to call from any thread.
    std::string encode() const;

    // A complete error answer: the encoded body, "Content-Type: application/json" first and then
    // `headers` in their order. No other header is added (the route table appends CORS).
    static RouteResult response(HTTPStatus status, std::string message, std::string type,
                                std::optional<std::string> param = std::nullopt,
                                std::optional<std::string> code = std::nullopt, HeaderList headers = {});

    // 404 for a model the gateway cannot serve (unknown or disabled).
    static RouteResult modelNotFound(std::string_view id);

    // The answer for an upstream failure: the status, type, code and message of the error's
    // OpenAI wire form (with `note` after the message, ProviderError::Wire::append), plus
    // "Retry-After" (whole seconds) for a rate limit with a known delay.
    static RouteResult fromProviderError(const ProviderError& e, std::string_view note = {});

    bool operator==(const OpenAIError&) const = default;
};

// The body sent when an error object cannot be encoded.
inline constexpr std::string_view kInternalErrorBody = R"({"error":{"message":"internal error"}})";

}  // namespace velmo::providers
