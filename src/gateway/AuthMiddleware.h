#pragma once

#include "core/APIKeyRecord.h"
#include "providers/http/RouteResult.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gateway {

struct RouteRequest;

// Decides whether a request may reach the gateway's routes: the caller must present a locally
// issued token ("Authorization: Bearer <token>") whose SHA-256 matches an enabled key record.
// The desktop application may add one token of its own (made at each launch, held only in its
// memory) that counts like an enabled key without a record; it lets the application's own screens
// use the gateway it started. That token never closes an open gateway: with no key records every
// request is still accepted on the same terms.
//
// Two guards protect the loopback gateway from web pages the user visits:
// - when the server listens on a loopback address, the Host header must name a loopback host, so a
//   page that rebinds its own DNS name to 127.0.0.1 cannot talk to the gateway;
// - while no local key exists (the gateway is open), a request carrying an Origin header that is
//   not a loopback origin is refused, so a page from elsewhere cannot use the open gateway.
//
// The route table answers OPTIONS and GET /health before asking here. Immutable; authorize() is
// pure and may run on any thread.
class AuthMiddleware {
public:
    struct Decision {
        enum class Kind : std::uint8_t {
            allowed,       // `key` is the matching record, or none when the gateway is open
            unauthorized,  // 401: missing, unknown or revoked token
            forbidden,     // 403: Host or Origin refused by the loopback guards
        };
        Kind kind = Kind::allowed;
        std::optional<core::APIKeyRecord> key;
        std::string message;  // the sentence shown to the client (refusals)
        std::string code;     // the OpenAI error code of a refusal

        static Decision allowed(std::optional<core::APIKeyRecord> key);
        static Decision unauthorized(std::string message);
        static Decision forbidden(std::string message, std::string code);

        bool isAllowed() const { return kind == Kind::allowed; }
        // The complete error answer of a refusal: 401 "authentication_error" "invalid_api_key", or
        // 403 "permission_error" with the decision's code; JSON body, no CORS fields (the route
        // table appends them). Not meant for an allowed decision.
        providers::RouteResult response() const;
    };

    // The refusal texts, word for word.
    static std::string missingTokenMessage();
    static constexpr std::string_view kInvalidKeyMessage = "Invalid API key.";
    static constexpr std::string_view kRevokedKeyMessage = "This API key has been revoked.";
    static constexpr std::string_view kOpenGatewayOriginMessage =
        "This router has no local API keys yet, so it only accepts requests from pages on this "
        "machine. Create a local API key in Velmo Router (Keys) and send it as "
        "\"Authorization: Bearer <key>\".";
    static constexpr std::string_view kHostNotAllowedMessage =
        "This router only answers requests addressed to a loopback host (127.0.0.1, ::1 or "
        "localhost).";

    AuthMiddleware() = default;
    // `keys` in the order of the local key file; `loopbackOnly` is true when the server listens on
    // a loopback address (it turns on the Host guard); `applicationTokenHash` is the SHA-256
    // (lowercase hex, as in a key record) of the application's own token, empty for none.
    AuthMiddleware(std::vector<core::APIKeyRecord> keys, bool loopbackOnly,
                   std::string applicationTokenHash = {});

    const std::vector<core::APIKeyRecord>& keys() const { return m_keys; }
    bool loopbackOnly() const { return m_loopbackOnly; }

    Decision authorize(const RouteRequest& request) const;

    // "localhost" (and names under it), 127.0.0.0/8 in dotted-quad form and [::1], with an
    // optional port: what a Host header may name on a loopback-bound server.
    static bool isLoopbackHost(std::string_view hostHeader);
    // An http or https origin ("scheme://host[:port]") whose host is a loopback host.
    static bool isLoopbackOrigin(std::string_view origin);

private:
    std::vector<core::APIKeyRecord> m_keys;
    bool m_loopbackOnly = true;
    std::string m_applicationTokenHash;
};

}  // namespace velmo::gateway
