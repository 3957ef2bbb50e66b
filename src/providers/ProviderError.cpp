/*
 * Builds ProviderError values and renders them in two voices. The factory functions set the kind,
 * the provider and the fields that kind uses, with upstream texts cut by boundedUpstreamText().
 * from() and inStream() turn an HTTP status, plus a response body or a stream's error, into one of
 * those cases through classified(). errorDescription() gives the sentence shown to the user, and
 * caseWire() and openAIWire() give the status, type, code and message sent to a client. inStream()
 * also keeps the upstream's own message and type, which openAIWire() then puts in place of the
 * case's text.
 */
#include "providers/ProviderError.h"

#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmo::providers {

namespace json = core::json;
using core::displayName;

namespace {

// The text as boundedUpstreamText() gives it, keeping the string itself when it is short enough.
std::string bounded(std::string text) {
    // A text within the limit is returned as it came, moved rather than copied; a longer one
    // becomes a new string holding only its prefix.
    if (text.size() <= ProviderError::kMaxUpstreamTextBytes) return text;
    return ProviderError::boundedUpstreamText(text);
}

// An absent text stays absent; a present one is bounded as above.
std::optional<std::string> bounded(std::optional<std::string> text) {
    if (text) return bounded(std::move(*text));
    return text;
}

}  // namespace

// The result is at most kMaxUpstreamTextBytes bytes, cut by utf8Prefix() at a character boundary.
std::string ProviderError::boundedUpstreamText(std::string_view text) {
    // A new string: one cut from a long text would keep the long text's buffer.
    return std::string(core::text::utf8Prefix(text, kMaxUpstreamTextBytes));
}

ProviderError ProviderError::invalidAPIKey(ProviderID p) {
    return {Kind::invalidAPIKey, p};
}

ProviderError ProviderError::rateLimited(ProviderID p, std::optional<double> retryAfter) {
    // classified() calls this without a delay, so a 429 that comes through from() or inStream()
    // never carries one.
    ProviderError e{Kind::rateLimited, p};
    // A delay is a finite number of seconds; anything else is no known delay.
    if (retryAfter && std::isfinite(*retryAfter)) e.m_retryAfter = retryAfter;
    return e;
}

ProviderError ProviderError::serverError(ProviderID p, int status, std::optional<std::string> message) {
    ProviderError e{Kind::serverError, p};
    e.m_status = status;
    e.m_message = bounded(std::move(message));
    return e;
}

ProviderError ProviderError::badRequest(ProviderID p, std::optional<std::string> message) {
    ProviderError e{Kind::badRequest, p};
    e.m_message = bounded(std::move(message));
    return e;
}

ProviderError ProviderError::networkError(NetworkFailure underlying) {
    // A network failure belongs to no provider, so ProviderID::custom fills the field; neither
    // rendering of this case uses the provider's name.
    ProviderError e{Kind::networkError, ProviderID::custom};
    e.m_underlying = std::move(underlying);
    return e;
}

ProviderError ProviderError::invalidResponse(ProviderID p, std::string detail) {
    ProviderError e{Kind::invalidResponse, p};
    e.m_detail = bounded(std::move(detail));
    return e;
}

ProviderError ProviderError::missingAPIKey(ProviderID p) {
    return {Kind::missingAPIKey, p};
}
ProviderError ProviderError::noModelAvailable(ProviderID p) {
    return {Kind::noModelAvailable, p};
}
ProviderError ProviderError::cancelled() {
    return {Kind::cancelled, ProviderID::custom};
}
ProviderError ProviderError::vaultUnreadable(ProviderID p, std::string description) {
    ProviderError e{Kind::vaultUnreadable, p};
    e.m_detail = std::move(description);
    return e;
}

// The first match wins, in this order: an "error" object's "message", then an "error" string, then
// a top-level "message", then "detail". For {"error":{"message":"bad model"}} the result is "bad
// model". JSON that matches none of these, such as {"foo":1}, falls through to the raw-text rule
// below and comes back as its own text.
std::optional<std::string> ProviderError::extractMessage(std::string_view body) {
    if (auto parsed = json::parse(body)) {
        if (const auto* o = parsed->if_object()) {
            if (const auto* err = json::objectMember(*o, "error"))
                if (auto m = json::stringMember(*err, "message")) return boundedUpstreamText(*m);
            if (auto s = json::stringMember(*o, "error")) return boundedUpstreamText(*s);
            if (auto s = json::stringMember(*o, "message")) return boundedUpstreamText(*s);
            if (auto s = json::stringMember(*o, "detail")) return boundedUpstreamText(*s);
        } else if (const auto* a = parsed->if_array(); a && !a->empty()) {
            // Every element must be an object before front().get_object() is called;
            // [{"error":{"message":"x"}}, 3] therefore skips this branch.
            bool allObjects = true;
            for (const auto& e : *a) allObjects = allObjects && e.is_object();
            if (allObjects) {
                if (const auto* err = json::objectMember(a->front().get_object(), "error"))
                    if (auto m = json::stringMember(*err, "message")) return boundedUpstreamText(*m);
            }
        }
    }
    // Raw text: the first 300 bytes, cut at a character boundary so that a multi-byte character
    // straddling the limit does not cost the whole message. Text that is not UTF-8 gives none.
    const std::string_view prefix = core::text::utf8Prefix(body, 300);
    // Only the prefix is checked, so a body whose invalid bytes all lie past byte 300 still gives
    // its first 300 bytes.
    if (!core::text::isValidUTF8(prefix)) return std::nullopt;
    return std::string(prefix);
}

ProviderError ProviderError::from(int status, std::string_view body, ProviderID provider) {
    return classified(status, extractMessage(body), provider);
}

ProviderError ProviderError::inStream(int status, ProviderID provider, std::string message,
                                      std::optional<std::string> type) {
    // The message is bounded before classification. An empty message is passed on as none, so the
    // case's text gets no ": " part.
    message = bounded(std::move(message));
    ProviderError e =
        classified(status, message.empty() ? std::optional<std::string>() : std::optional(message), provider);
    e.m_streamMessage = std::move(message);
    e.m_streamType = bounded(std::move(type));
    return e;
}

// 400, 404 and 422 become badRequest, and 401 and 403 become invalidAPIKey, which drops the
// message. 429 becomes rateLimited with no delay. Every other status becomes serverError and keeps
// its number: 529 gives "server error (529)".
ProviderError ProviderError::classified(int status, std::optional<std::string> message, ProviderID provider) {
    switch (status) {
        case 400:
        case 404:
        case 422:
            return badRequest(provider, std::move(message));
        case 401:
        case 403:
            return invalidAPIKey(provider);
        case 429:
            return rateLimited(provider);
        default:
            return serverError(provider, status, std::move(message));
    }
}

namespace {
// Rounded to the nearest integer, halves away from zero; bounded so the conversion is defined.
std::string wholeSeconds(double s) {
    // The clamp keeps the value well inside long long's range before the cast. std::round turns
    // 2.5 into 3 and 2.4 into 2.
    return std::to_string(static_cast<long long>(std::clamp(std::round(s), -1e15, 1e15)));
}
}  // namespace

// Text for the user. Each case names the provider by displayName() except networkError and
// cancelled.
std::string ProviderError::errorDescription() const {
    const std::string name(displayName(m_provider));
    switch (m_kind) {
        case Kind::invalidAPIKey:
            return "Invalid API key for " + name + ".";
        case Kind::rateLimited:
            if (m_retryAfter)
                return name + " rate limited \u2014 retry in " + wholeSeconds(*m_retryAfter) + "s.";
            return name + " rate limited \u2014 please retry shortly.";
        case Kind::serverError:
            return name + " server error (" + std::to_string(m_status) + ")" +
                   (m_message ? ": " + *m_message : "") + ".";
        case Kind::badRequest:
            return name + " rejected the request" + (m_message ? ": " + *m_message : "") + ".";
        case Kind::networkError:
            return "Network error: " + m_underlying.description;
        case Kind::invalidResponse:
            return "Unexpected response from " + name + ": " + m_detail;
        case Kind::missingAPIKey:
            return "No API key configured for " + name + ". Add one in Settings \u2192 Providers & Keys.";
        case Kind::noModelAvailable:
            return "No model available for " + name + ".";
        case Kind::cancelled:
            return "Generation stopped.";
        case Kind::vaultUnreadable:
            return "Could not read the provider key vault (vault.vl): " + m_detail;
    }
    return {};
}

void ProviderError::Wire::append(std::string_view note) {
    if (note.empty()) return;
    // A separator is added only between two texts: "Rejected" plus "Try later" gives "Rejected.
    // Try later", "Rejected." plus "Try later" gives "Rejected. Try later", and an empty message
    // simply takes the note.
    if (!message.empty()) message += message.back() == '.' ? " " : ". ";
    message += note;
}

ProviderError::Wire ProviderError::openAIWire() const {
    Wire wire = caseWire();
    // An error from inside a stream reaches the client in the upstream's words, as the upstream
    // sent them, under the status and code of its case.
    if (m_streamMessage && !m_streamMessage->empty()) wire.message = *m_streamMessage;
    if (m_streamType && !m_streamType->empty()) wire.type = *m_streamType;
    return wire;
}

// Each case's HTTP status, error type, optional code and message, as a client receives them.
ProviderError::Wire ProviderError::caseWire() const {
    const std::string name(displayName(m_provider));
    switch (m_kind) {
        case Kind::invalidAPIKey:
            return {401, "authentication_error", "invalid_provider_key",
                    "The stored " + name +
                        " API key was rejected upstream. Update it in Velmo Router \u2192 Keys."};
        case Kind::rateLimited:
            return {429, "rate_limit_error", "upstream_rate_limited",
                    name + " rate-limited the request." +
                        (m_retryAfter ? " Retry in " + wholeSeconds(*m_retryAfter) + "s." : "")};
        case Kind::serverError:
            return {502, "api_error", "upstream_error",
                    name + " upstream error (HTTP " + std::to_string(m_status) + ")."};
        case Kind::badRequest:
            return {400, "invalid_request_error", std::nullopt,
                    name + " rejected the request" + (m_message ? ": " + *m_message : ".")};
        case Kind::networkError:
            // A timed-out transfer is answered as 504 with its own code; any other network failure
            // is a 502 that carries the failure's description.
            if (m_underlying.timedOut)
                return {504, "api_error", "upstream_timeout", "The upstream request timed out."};
            return {502, "api_error", "upstream_unreachable",
                    "Could not reach the upstream provider: " + m_underlying.description};
        case Kind::invalidResponse:
            return {502, "api_error", "upstream_invalid_response",
                    "Unexpected response from " + name + ": " + m_detail};
        case Kind::missingAPIKey:
            return {401, "authentication_error", "missing_provider_key",
                    "No " + name + " API key is configured. Add one in Velmo Router \u2192 Keys."};
        case Kind::noModelAvailable:
            return {404, "invalid_request_error", "model_not_found", "No model available for " + name + "."};
        case Kind::cancelled:
            // 499 marks a request the client left before it was answered.
            return {499, "api_error", "client_disconnected", "The client disconnected."};
        case Kind::vaultUnreadable:
            return {
                500, "api_error", "vault_unreadable",
                "Velmo Router could not read its provider key vault (vault.vl in its data folder), so the "
                "request was not sent to " +
                    name + ": " + m_detail +
                    " Restore the file, or remove it and add your keys again in Velmo Router \u2192 Keys."};
    }
    // Reached only by a Kind value outside the cases above, since every enumerator returns inside
    // the switch.
    return {500, "api_error", std::nullopt, "internal error"};
}

}  // namespace velmo::providers
