#pragma once

#include "core/ProviderID.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::providers {

using core::ProviderID;

// What ended an upstream exchange that produced no HTTP answer (the transport's own failure).
struct NetworkFailure {
    bool timedOut = false;    // the request or resource time-out expired
    std::string description;  // human-readable description, never holding a key or header
    bool operator==(const NetworkFailure&) const = default;
};

// The one error type of all upstream work. Retry and fallback decisions switch on `kind` (and the
// status of serverError), never on text.
class ProviderError {
public:
    // The most of an upstream's own text (its error message or type, a detail quoted from its
    // answer) that an error keeps, in bytes, cut at a character boundary. Such a text reaches the
    // client's answer, the request log and the meter's records, and the log keeps hundreds of
    // entries: an upstream could otherwise make each one megabytes long.
    static constexpr std::size_t kMaxUpstreamTextBytes = 4096;

    enum class Kind : std::uint8_t {
        invalidAPIKey,
        rateLimited,
        serverError,
        badRequest,
        networkError,
        invalidResponse,
        missingAPIKey,
        noModelAvailable,
        cancelled,
        vaultUnreadable,  // the provider-key vault could not be read: no key could be looked up
    };

    static ProviderError invalidAPIKey(ProviderID p);
    static ProviderError rateLimited(ProviderID p, std::optional<double> retryAfter = std::nullopt);
    static ProviderError serverError(ProviderID p, int status, std::optional<std::string> message);
    static ProviderError badRequest(ProviderID p, std::optional<std::string> message);
    static ProviderError networkError(NetworkFailure underlying);
    static ProviderError invalidResponse(ProviderID p, std::string detail);
    static ProviderError missingAPIKey(ProviderID p);
    static ProviderError noModelAvailable(ProviderID p);
    static ProviderError cancelled();
    // `description` says why the vault could not be read (the vault's own error text).
    static ProviderError vaultUnreadable(ProviderID p, std::string description);

    // Classifies an upstream HTTP failure: 400/404/422 bad request, 401/403 invalid key, 429 rate
    // limited, anything else a server error carrying the status.
    static ProviderError from(int status, std::string_view body, ProviderID provider);
    // An error the upstream sent in place of an answer (inside its answer stream, or as a whole 2xx
    // answer): classified by `status` as from() does, and answered (openAIWire) with the upstream's
    // own message and, when it gave one, its type.
    static ProviderError inStream(int status, ProviderID provider, std::string message,
                                  std::optional<std::string> type);
    // The upstream's own message from an error body (see the .cpp for the order of the rules).
    static std::optional<std::string> extractMessage(std::string_view body);
    // `text` cut to kMaxUpstreamTextBytes at a character boundary. Every text an error keeps from
    // the upstream passes through it (the factories above apply it themselves).
    static std::string boundedUpstreamText(std::string_view text);

    // The user-facing sentence of the case.
    std::string errorDescription() const;

    struct Wire {
        int status;
        std::string type;
        std::optional<std::string> code;
        std::string message;
        bool operator==(const Wire&) const = default;

        // Adds `note` after the message as a sentence of its own (nothing for an empty note).
        void append(std::string_view note);
    };
    // The OpenAI error answer of the case (status, type, code, message).
    Wire openAIWire() const;

    Kind kind() const { return m_kind; }
    // The provider of every case but networkError and cancelled (custom for those two).
    ProviderID provider() const { return m_provider; }
    std::optional<double> retryAfter() const { return m_retryAfter; }
    int status() const { return m_status; }
    const std::optional<std::string>& message() const { return m_message; }
    const std::string& detail() const { return m_detail; }
    const NetworkFailure& underlying() const { return m_underlying; }
    // The upstream's own words of an error it sent in place of an answer (inStream), empty when
    // it gave none; none for every other error.
    const std::optional<std::string>& streamMessage() const { return m_streamMessage; }
    const std::optional<std::string>& streamType() const { return m_streamType; }

    bool operator==(const ProviderError&) const = default;

private:
    ProviderError(Kind k, ProviderID p) : m_kind(k), m_provider(p) {}
    static ProviderError classified(int status, std::optional<std::string> message, ProviderID provider);
    Wire caseWire() const;

    Kind m_kind;
    ProviderID m_provider;
    std::optional<double> m_retryAfter;
    int m_status = 0;
    std::optional<std::string> m_message;
    std::string m_detail;
    NetworkFailure m_underlying;
    std::optional<std::string> m_streamMessage;
    std::optional<std::string> m_streamType;
};

}  // namespace velmo::providers
