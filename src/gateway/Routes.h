#pragma once

#include "core/APIKeyRecord.h"
#include "core/time/Clock.h"
#include "gateway/AuthMiddleware.h"
#include "gateway/CORS.h"
#include "gateway/GatewayConfig.h"
#include "gateway/RequestRouter.h"
#include "gateway/chat/ChatCompletionsRoute.h"
#include "gateway/http/RouteRequest.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace velmo::gateway {

// The route table: the one handler the HTTP server calls for every request. Immutable, built
// afresh at every start of the gateway; handle() is safe to call from many connections at once.
//
// OPTIONS (any path) and GET or HEAD /health answer without authentication; everything else passes
// AuthMiddleware first, then GET /v1/models, GET /v1/models/{id}, POST /v1/chat/completions, or 404.
// Every answer carries the CORS header fields after its own.
class Routes {
public:
    static constexpr std::string_view kVersion = "1.0.0";

    Routes(RequestRouter router, AuthMiddleware auth, CORS cors, std::string version,
           core::SystemTime startedAt, ChatCompletionsRoute chat);

    // Builds the route table the way both start sites do: local keys and routing rules from the data
    // folder (a "local-keys.json" that exists but cannot be used is an error: the gateway fails
    // closed), the built-in catalog, version "1.0.0", CORS origin "*", the standard retry policy, the
    // given bookkeeping pair and key lookup (default: the vault, read afresh on every call).
    // `loopbackOnly` tells the authentication guards whether the server listens on loopback only.
    static Result<Routes, GatewayConfig::LoadError> build(
        const std::filesystem::path& dataFolder, bool loopbackOnly,
        std::shared_ptr<core::UsageMeter> usageMeter, std::shared_ptr<core::RequestLogStore> requestLog,
        ChatContext::ProviderKeyLookup providerKey = nullptr);
    // The same from a configuration the caller has already loaded from `dataFolder` (which must not
    // be empty), so that a start that decides on the local keys (the local-network rule) builds
    // the table from the very records it decided on.
    static Routes build(GatewayConfig config, const std::filesystem::path& dataFolder, bool loopbackOnly,
                        std::shared_ptr<core::UsageMeter> usageMeter,
                        std::shared_ptr<core::RequestLogStore> requestLog,
                        ChatContext::ProviderKeyLookup providerKey = nullptr);

    // Looks the key up in "vault.vl" in the data folder on every call, as the file is at that moment
    // (core::VaultKeyCache: one stat while the file is the one read last): a missing vault or one
    // without the provider gives no key; a vault that cannot be read gives its error, so that the
    // answer names the vault rather than asking for a key that may well be stored.
    static ChatContext::ProviderKeyLookup vaultKeyLookup(const std::filesystem::path& dataFolder);

    // The refusal a request gets from its head alone, before its body is read: once a local key
    // exists, the answer handle() would give to missing or wrong credentials (or a refused Host or
    // Origin). Nothing for OPTIONS, GET or HEAD /health and every request the credentials let through.
    std::optional<RouteResult> checkHead(const RouteRequest& head) const;

    boost::asio::awaitable<RouteResult> handle(RouteRequest request) const;

    const RequestRouter& router() const { return m_router; }
    const AuthMiddleware& auth() const { return m_auth; }
    core::SystemTime startedAt() const { return m_startedAt; }

    // The synchronous part of dispatch: every answer but chat completions. Returns nothing for a
    // request that the chat route must answer (with the authorised key, if any, in `localKey`).
    std::optional<RouteResult> handleDirect(const RouteRequest& request,
                                            std::optional<core::APIKeyRecord>& localKey) const;

    RouteResult health() const;
    RouteResult modelList() const;
    RouteResult model(std::string_view id) const;

private:
    RouteResult withCORS(RouteResult result) const;

    RequestRouter m_router;
    AuthMiddleware m_auth;
    CORS m_cors;
    std::string m_version;
    core::SystemTime m_startedAt;
    ChatCompletionsRoute m_chat;
};

// Percent-decodes `text`; nothing when it holds a "%" not followed by two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace velmo::gateway
