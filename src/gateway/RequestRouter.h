#pragma once

#include "core/AIModel.h"
#include "core/Result.h"
#include "core/RouterConfig.h"
#include "providers/http/RouteResult.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gateway {

// Turns the model identifier a client sends into one catalog model and its namespaced id, applying
// the user's aliases and disabled models; carries the fallback chains for the chat route.
//
// Immutable after construction and cheap to copy (the tables are shared), so one router serves
// every connection of a server run without locking.
class RequestRouter {
public:
    using AliasMap = std::map<std::string, std::string, std::less<>>;
    using IDSet = std::set<std::string, std::less<>>;
    using ChainMap = std::map<std::string, std::vector<std::string>, std::less<>>;

    // One resolved target: the catalog row and "<provider raw id>/<model id>".
    struct Resolution {
        core::AIModel model;
        std::string namespacedID;
    };

    struct RoutingError {
        enum class Kind : std::uint8_t {
            unknownModel,    // `id` is the identifier as the client sent it (before any alias)
            ambiguousModel,  // `id` as sent; `candidates` the namespaced ids of all matches in catalog order
            disabledModel,   // `id` is the namespaced id of the model found
        };
        Kind kind;
        std::string id;
        std::vector<std::string> candidates;

        bool operator==(const RoutingError&) const = default;
    };

    // One catalog row as the model list and health check see it; `model` lives as long as the router.
    struct ExposedModel {
        std::string namespacedID;
        const core::AIModel& model;
        bool disabled;
    };

    RequestRouter();
    RequestRouter(std::vector<core::AIModel> catalog, AliasMap aliases, IDSet disabledIDs,
                  ChainMap fallbackChains);

    const std::vector<core::AIModel>& catalog() const;
    const AliasMap& aliases() const;
    const IDSet& disabledIDs() const;
    // Never read by resolve(); targets() reads the chain of the model a chat request resolved to.
    const ChainMap& fallbackChains() const;

    // Alias (looked up once), then "<raw provider id>/<model id>" when the text before the first "/"
    // is a provider raw id, else the whole text as a plain id (ambiguous when several providers
    // carry it); a disabled result fails. All comparisons are exact and case-sensitive.
    Result<Resolution, RoutingError> resolve(std::string_view id) const;

    // The models a chat request for `requested` tries, in order: `requested`, then the entries of
    // its fallback chain, each resolved as resolve() does. An entry that resolves to nothing
    // (unknown, ambiguous, disabled, or a model already listed: the requested one or an earlier
    // entry) is skipped without taking a place. At most `maxFallbacks` fallbacks (a request's
    // limit unless a caller asks whether there are more), found in at most the first
    // core::kMaxReadFallbackEntries entries. The chains of the fallbacks are not followed.
    std::vector<Resolution> targets(Resolution requested,
                                    std::size_t maxFallbacks = core::kMaxTriedFallbacks) const;

    // Every catalog row in catalog order, disabled ones included and flagged.
    std::vector<ExposedModel> exposedModels() const;

private:
    // resolve() without the copy of the row: the row found, and its namespaced id in `namespacedID`.
    Result<const core::AIModel*, RoutingError> find(std::string_view id, std::string& namespacedID) const;

    struct Tables;
    std::shared_ptr<const Tables> m_tables;
};

// The complete 404 answer to a routing error: an ambiguous id names its candidates; unknown and
// disabled ids get the model-not-found answer with the id the error carries.
providers::RouteResult routingErrorResponse(const RequestRouter::RoutingError& error);

}  // namespace velmo::gateway
