/*
 * Implements the gateway's admission check. authorize() first applies the Host guard when the
 * server is loopback-bound, then the Origin guard when no key records exist. Otherwise it hashes
 * the bearer token and compares it with every record and with the application's own token hash.
 * The local helpers recognise loopback hosts by their written form alone, without name resolution.
 * Decision carries the outcome, and response() turns a refusal into the OpenAI-style error answer.
 */
#include "gateway/AuthMiddleware.h"

#include "core/crypto/Sha256.h"
#include "core/text/ASCII.h"
#include "core/text/UTF8.h"
#include "gateway/http/RouteRequest.h"
#include "providers/openai/OpenAIError.h"

#include <cstdint>
#include <utility>

namespace velmo::gateway {

using core::text::asciiLower;
using core::text::startsWithIgnoringASCIICase;
using core::text::trimHorizontalSpace;
using core::text::trimSpacesAndTabs;

namespace {

// A port is one to five ASCII digits, checked by form only.
bool isPort(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// 127.0.0.0/8 written as four decimal octets without leading zeros (the form browsers send).
bool isLoopbackIPv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// "localhost" or a name under it ("app.localhost"), in any letter case, with at most one final dot.
bool isLocalhostName(std::string_view host) {
    // One trailing dot is dropped first, so "localhost." matches. Any character other than a
    // letter, digit, hyphen or dot fails the whole name.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string lower;
    for (char c : host) {
        const char l = asciiLower(c);
        if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '.')) return false;
        lower.push_back(l);
    }
    constexpr std::string_view kName = "localhost";
    if (lower == kName) return true;
    // A name under localhost needs at least one character before ".localhost", no empty label and
    // no leading dot: "a.localhost" passes, while ".localhost" and "a..localhost" do not.
    return lower.size() > kName.size() + 1 && lower.ends_with(".localhost") &&
           lower.find("..") == std::string::npos && lower.front() != '.';
}

}  // namespace

AuthMiddleware::Decision AuthMiddleware::Decision::allowed(std::optional<core::APIKeyRecord> key) {
    return Decision{Kind::allowed, std::move(key), {}, {}};
}

AuthMiddleware::Decision AuthMiddleware::Decision::unauthorized(std::string message) {
    return Decision{Kind::unauthorized, std::nullopt, std::move(message), "invalid_api_key"};
}

AuthMiddleware::Decision AuthMiddleware::Decision::forbidden(std::string message, std::string code) {
    return Decision{Kind::forbidden, std::nullopt, std::move(message), std::move(code)};
}

providers::RouteResult AuthMiddleware::Decision::response() const {
    // Every kind other than forbidden, allowed included, yields the 401 answer with the
    // invalid_api_key code rather than the decision's own code.
    if (kind == Kind::forbidden)
        return providers::OpenAIError::response(providers::HTTPStatus::fromCode(403), message,
                                                "permission_error", std::nullopt, code);
    return providers::OpenAIError::response(providers::HTTPStatus::fromCode(401), message,
                                            "authentication_error", std::nullopt, "invalid_api_key");
}

std::string AuthMiddleware::missingTokenMessage() {
    return "Missing bearer token. Pass a local router key: Authorization: Bearer " +
           std::string(core::APIKeyRecord::kTokenPrefix) + "\u2026";
}

AuthMiddleware::AuthMiddleware(std::vector<core::APIKeyRecord> keys, bool loopbackOnly,
                               std::string applicationTokenHash)
    : m_keys(std::move(keys)),
      m_loopbackOnly(loopbackOnly),
      m_applicationTokenHash(std::move(applicationTokenHash)) {}

bool AuthMiddleware::isLoopbackHost(std::string_view hostHeader) {
    std::string_view h = trimSpacesAndTabs(hostHeader);
    if (h.empty()) return false;
    // A bracketed host must be exactly [::1], followed by nothing or by a colon and a port, as in
    // [::1]:8787.
    if (h.front() == '[') {
        const auto close = h.find(']');
        if (close == std::string_view::npos || h.substr(1, close - 1) != "::1") return false;
        const std::string_view rest = h.substr(close + 1);
        return rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)));
    }
    // The first colon splits off the port, so an unbracketed IPv6 address such as ::1 fails here,
    // because ":1" is not a port.
    if (const auto colon = h.find(':'); colon != std::string_view::npos) {
        if (!isPort(h.substr(colon + 1))) return false;
        h = h.substr(0, colon);
    }
    return isLoopbackIPv4(h) || isLocalhostName(h);
}

bool AuthMiddleware::isLoopbackOrigin(std::string_view origin) {
    origin = trimSpacesAndTabs(origin);
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (startsWithIgnoringASCIICase(origin, scheme)) return isLoopbackHost(origin.substr(scheme.size()));
    }
    return false;
}

AuthMiddleware::Decision AuthMiddleware::authorize(const RouteRequest& request) const {
    if (m_loopbackOnly) {
        // A request without Host cannot come from a browser, so it cannot be a rebinding attack.
        if (auto host = request.header("Host"); host && !isLoopbackHost(*host))
            return Decision::forbidden(std::string(kHostNotAllowedMessage), "host_not_allowed");
    }

    // With no key records no token is asked for at all. An Origin header is then the only thing
    // that can refuse the request, and the application's token plays no part.
    if (m_keys.empty()) {
        if (auto origin = request.header("Origin"); origin && !isLoopbackOrigin(*origin))
            return Decision::forbidden(std::string(kOpenGatewayOriginMessage), "local_key_required");
        return Decision::allowed(std::nullopt);
    }

    const auto field = request.header("Authorization");
    // The scheme word must be followed by a space, so "Bearer" alone, or followed by a tab, counts
    // as a missing token.
    if (!field || !startsWithIgnoringASCIICase(*field, "bearer "))
        return Decision::unauthorized(missingTokenMessage());

    // The scheme word is matched in any case; the token itself is case-sensitive.
    const std::string_view token = trimHorizontalSpace(field->substr(7));
    // Records hold only hashes, so the presented token is compared by its hash, never by its text.
    const std::string hash = core::APIKeyRecord::hash(token);

    // Every record is compared, in constant time, so the time taken says nothing about which or
    // how many records share a prefix with the hash; the first match decides.
    const core::APIKeyRecord* match = nullptr;
    for (const auto& record : m_keys) {
        const bool equal = core::constantTimeEquals(record.tokenHash, hash);
        if (equal && !match) match = &record;
    }
    // The application's own token: allowed like an enabled key, with no record to account it to.
    const bool application =
        !m_applicationTokenHash.empty() && core::constantTimeEquals(m_applicationTokenHash, hash);
    // A matching record takes precedence over the application token, so a disabled record with the
    // same hash is still refused.
    if (!match && application) return Decision::allowed(std::nullopt);
    if (!match) return Decision::unauthorized(std::string(kInvalidKeyMessage));
    // A disabled record gets its own revoked message rather than the unknown-key one.
    if (!match->enabled) return Decision::unauthorized(std::string(kRevokedKeyMessage));
    return Decision::allowed(*match);
}

}  // namespace velmo::gateway
