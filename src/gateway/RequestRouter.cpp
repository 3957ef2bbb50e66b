/*
 * Resolves client model identifiers against immutable tables kept behind a shared pointer to
 * const, so copies of a router share one set of tables. find applies the alias, then a namespaced
 * or plain lookup, then the disabled check. resolve copies the row that find returns. targets
 * resolves each fallback entry through find. exposedModels flags every row, and
 * routingErrorResponse turns a failed lookup into a 404 answer.
 */
#include "gateway/RequestRouter.h"

#include "core/ProviderID.h"
#include "providers/openai/OpenAIError.h"

#include <algorithm>
#include <utility>

namespace velmo::gateway {

// One const struct, so copying a router copies one pointer, and no table changes after
// construction.
struct RequestRouter::Tables {
    std::vector<core::AIModel> catalog;
    AliasMap aliases;
    IDSet disabledIDs;
    ChainMap fallbackChains;
};

// Empty tables: every lookup fails with unknownModel, and targets() returns only the requested
// model.
RequestRouter::RequestRouter() : m_tables(std::make_shared<const Tables>()) {}

RequestRouter::RequestRouter(std::vector<core::AIModel> catalog, AliasMap aliases, IDSet disabledIDs,
                             ChainMap fallbackChains)
    : m_tables(std::make_shared<const Tables>(Tables{std::move(catalog), std::move(aliases),
                                                     std::move(disabledIDs), std::move(fallbackChains)})) {}

const std::vector<core::AIModel>& RequestRouter::catalog() const {
    return m_tables->catalog;
}
const RequestRouter::AliasMap& RequestRouter::aliases() const {
    return m_tables->aliases;
}
const RequestRouter::IDSet& RequestRouter::disabledIDs() const {
    return m_tables->disabledIDs;
}
const RequestRouter::ChainMap& RequestRouter::fallbackChains() const {
    return m_tables->fallbackChains;
}

Result<const core::AIModel*, RequestRouter::RoutingError> RequestRouter::find(
    std::string_view id, std::string& namespacedID) const {
    const Tables& t = *m_tables;
    // The unknown error names the id as the client sent it, not the alias target.
    const auto unknown = [&] { return RoutingError{RoutingError::Kind::unknownModel, std::string(id), {}}; };

    // The alias map is consulted exactly once: an alias naming another alias is not followed.
    std::string_view target = id;
    if (auto it = t.aliases.find(id); it != t.aliases.end()) target = it->second;

    const core::AIModel* found = nullptr;
    const auto slash = target.find('/');
    std::optional<core::ProviderID> provider;
    // Only the first "/" splits the text: "together/meta/llama" looks for model "meta/llama" under
    // together. When the prefix is not a provider raw id, the whole text, slash included, is
    // searched as a plain id.
    if (slash != std::string_view::npos) provider = core::providerFromRawValue(target.substr(0, slash));

    if (provider) {
        const std::string_view modelID = target.substr(slash + 1);
        for (const auto& m : t.catalog) {
            // The first row in catalog order that matches provider and id is taken.
            if (m.provider == *provider && m.id == modelID) {
                found = &m;
                break;
            }
        }
        if (!found) return unknown();
    } else {
        // With catalog rows openai/gpt-x and together/gpt-x, "gpt-x" gives two matches, and the
        // candidates are listed in catalog order.
        std::vector<const core::AIModel*> matches;
        for (const auto& m : t.catalog)
            if (m.id == target) matches.push_back(&m);
        if (matches.empty()) return unknown();
        if (matches.size() > 1) {
            // Decided before the disabled check: disabled models stay among the candidates.
            RoutingError e{RoutingError::Kind::ambiguousModel, std::string(id), {}};
            for (const auto* m : matches) e.candidates.push_back(m->namespacedID());
            return e;
        }
        found = matches.front();
    }

    // Always rebuilt from the row found, never copied from the alias target or the request.
    namespacedID = found->namespacedID();
    // The disabled error carries the namespaced id, not the text the client sent.
    if (t.disabledIDs.contains(namespacedID))
        return RoutingError{RoutingError::Kind::disabledModel, std::move(namespacedID), {}};
    // The pointer is into the shared catalog and stays valid while these tables live.
    return found;
}

Result<RequestRouter::Resolution, RequestRouter::RoutingError> RequestRouter::resolve(
    std::string_view id) const {
    std::string namespacedID;
    auto found = find(id, namespacedID);
    if (!found) return found.error();
    // Copies the row, so the Resolution does not depend on the router's lifetime.
    return Resolution{*found.value(), std::move(namespacedID)};
}

std::vector<RequestRouter::Resolution> RequestRouter::targets(Resolution requested,
                                                              std::size_t maxFallbacks) const {
    std::vector<Resolution> list;
    list.push_back(std::move(requested));
    const auto& chains = m_tables->fallbackChains;
    // Chains are keyed by the requested model's namespaced id, so a chain written under an alias
    // is never found here.
    const auto it = chains.find(list.front().namespacedID);
    if (it == chains.end()) return list;
    const std::vector<std::string>& chain = it->second;
    const std::size_t read = std::min(chain.size(), core::kMaxReadFallbackEntries);
    std::string namespacedID;
    // list starts with one entry, so list.size() <= maxFallbacks allows maxFallbacks fallbacks.
    // With a limit of 2 and the chain [A, B(disabled), requested, C, D], the list becomes
    // requested, A, C. With a limit of 0 only the requested model is returned.
    for (std::size_t i = 0; i < read && list.size() <= maxFallbacks; ++i) {
        // Only a model that is new to the list is copied into it.
        auto found = find(chain[i], namespacedID);
        if (!found) continue;
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const Resolution& t) { return t.namespacedID == namespacedID; });
        if (!listed) list.push_back(Resolution{*found.value(), std::move(namespacedID)});
    }
    return list;
}

// Rows are referenced, not copied, and the flag comes from the same namespaced id that find
// checks.
std::vector<RequestRouter::ExposedModel> RequestRouter::exposedModels() const {
    std::vector<ExposedModel> out;
    out.reserve(m_tables->catalog.size());
    for (const auto& m : m_tables->catalog) {
        std::string ns = m.namespacedID();
        const bool disabled = m_tables->disabledIDs.contains(ns);
        out.push_back(ExposedModel{std::move(ns), m, disabled});
    }
    return out;
}

// Unknown and disabled errors both get the model-not-found answer naming error.id. An ambiguous
// "gpt-x" gets "The model `gpt-x` is ambiguous — use a namespaced ID: openai/gpt-x,
// together/gpt-x." with status 404, param "model" and code "model_not_found".
providers::RouteResult routingErrorResponse(const RequestRouter::RoutingError& error) {
    if (error.kind != RequestRouter::RoutingError::Kind::ambiguousModel)
        return providers::OpenAIError::modelNotFound(error.id);
    std::string message = "The model `" + error.id + "` is ambiguous \u2014 use a namespaced ID: ";
    for (std::size_t i = 0; i < error.candidates.size(); ++i) {
        if (i > 0) message += ", ";
        message += error.candidates[i];
    }
    message += ".";
    return providers::OpenAIError::response(providers::HTTPStatus::fromCode(404), std::move(message),
                                            "invalid_request_error", "model", "model_not_found");
}

}  // namespace velmo::gateway
