/*
 * Converts error answers between OpenAIError and JSON and builds complete error responses from
 * them. Decoding reads an object with an "error" member through Body::fromJson, failing at the
 * first member that is missing or of the wrong kind. Encoding sorts the keys and falls back to
 * kInternalErrorBody; response, modelNotFound and fromProviderError all end in
 * RouteResult::complete with that body.
 */
#include "providers/openai/OpenAIError.h"

#include "core/json/Json.h"
#include "providers/ProviderError.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cmath>

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

// A present null counts as a wrong type here, unlike in optionalString.
Result<std::string, DecodeError> requiredString(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v) return DecodeError::missingKey(key);
    if (!v->is_string()) return DecodeError::wrongType(key);
    return std::string(v->get_string());
}

// An optional string member: absent or null gives no value, another kind is an error.
Result<std::optional<std::string>, DecodeError> optionalString(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return DecodeError::wrongType(key);
    return std::optional<std::string>(std::string(v->get_string()));
}

}  // namespace

bj::object OpenAIError::Body::toJson() const {
    bj::object o;
    o["message"] = message;
    o["type"] = type;
    if (param) o["param"] = *param;
    if (code) o["code"] = *code;
    return o;
}

Result<OpenAIError::Body, DecodeError> OpenAIError::Body::fromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError::notAnObject("error");
    // Members are checked in the order message, type, param, code, and the first failure is
    // returned; {"message":"x","type":"y","param":null} decodes with no param.
    auto message = requiredString(*o, "message");
    if (!message) return message.error();
    auto type = requiredString(*o, "type");
    if (!type) return type.error();
    auto param = optionalString(*o, "param");
    if (!param) return param.error();
    auto code = optionalString(*o, "code");
    if (!code) return code.error();
    return Body{std::move(*message), std::move(*type), std::move(*param), std::move(*code)};
}

bj::object OpenAIError::toJson() const {
    bj::object o;
    o["error"] = error.toJson();
    return o;
}

Result<OpenAIError, DecodeError> OpenAIError::fromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError::notAnObject("error object");
    const auto* body = o->if_contains("error");
    if (!body) return DecodeError::missingKey("error");
    // A non-object "error" value is reported by Body::fromJson as notAnObject("error").
    auto b = Body::fromJson(*body);
    if (!b) return b.error();
    return OpenAIError{std::move(*b)};
}

std::string OpenAIError::encode() const {
    return json::writeOr(toJson(), json::Style::sorted, kInternalErrorBody);
}

RouteResult OpenAIError::response(HTTPStatus status, std::string message, std::string type,
                                  std::optional<std::string> param, std::optional<std::string> code,
                                  HeaderList headers) {
    const OpenAIError e{Body{std::move(message), std::move(type), std::move(param), std::move(code)}};
    HeaderList all;
    all.reserve(headers.size() + 1);
    // Content-Type is placed first, then the caller's headers are moved in, in unchanged order;
    // the reserve covers exactly these.
    all.emplace_back("Content-Type", "application/json");
    for (auto& h : headers) all.push_back(std::move(h));
    return RouteResult::complete(std::move(status), std::move(all), e.encode());
}

RouteResult OpenAIError::modelNotFound(std::string_view id) {
    return response(HTTPStatus::fromCode(404),
                    "The model `" + std::string(id) + "` does not exist or you do not have access to it.",
                    "invalid_request_error", "model", "model_not_found");
}

RouteResult OpenAIError::fromProviderError(const ProviderError& e, std::string_view note) {
    auto wire = e.openAIWire();
    wire.append(note);
    HeaderList extra;
    // Only a rate limit that carries a delay adds Retry-After; every other error gets no extra
    // header.
    if (e.kind() == ProviderError::Kind::rateLimited && e.retryAfter()) {
        // delay-seconds is a non-negative integer; the delay is rounded like the message's seconds.
        const double s = std::clamp(std::round(*e.retryAfter()), 0.0, 1e12);
        extra.emplace_back("Retry-After", std::to_string(static_cast<long long>(s)));
    }
    // param is always empty for upstream errors; the status comes from the wire form's code, with
    // its standard reason phrase.
    return response(HTTPStatus::fromCode(wire.status), std::move(wire.message), std::move(wire.type),
                    std::nullopt, std::move(wire.code), std::move(extra));
}

}  // namespace velmo::providers
