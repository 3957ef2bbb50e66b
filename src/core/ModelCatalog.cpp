/*
 * Answers questions about the known models by combining builtIn, copied from the shared built-in
 * table at construction, with customModels, built-in rows first. models() filters one provider and
 * ranks the result by favoriteIDs and the recommended and legacy flags, and cheapestModel() picks
 * from that ranked list. defaultModel() instead scans the two raw lists.
 */
#include "core/ModelCatalog.h"

#include "core/ModelCatalogData.h"

#include <algorithm>
#include <limits>

namespace velmo::core {

// Copies the shared table into this object's own vector, so changing builtIn here leaves
// ModelCatalogData untouched.
ModelCatalog::ModelCatalog() : builtIn(ModelCatalogData::all()) {}

std::vector<AIModel> ModelCatalog::all() const {
    std::vector<AIModel> v;
    v.reserve(builtIn.size() + customModels.size());
    v.insert(v.end(), builtIn.begin(), builtIn.end());
    v.insert(v.end(), customModels.begin(), customModels.end());
    return v;
}

std::vector<AIModel> ModelCatalog::models(ProviderID provider) const {
    std::vector<AIModel> v;
    auto take = [&](const std::vector<AIModel>& src) {
        for (const auto& m : src)
            if (m.provider == provider) v.push_back(m);
    };
    take(builtIn);
    take(customModels);
    // Favourites match on the bare id alone, so an id listed under two providers counts as a
    // favourite for both, and a favourite ranks first even when it is legacy. stable_sort keeps
    // list order within each rank.
    auto rank = [this](const AIModel& m) {
        if (favoriteIDs.contains(m.id)) return 0;
        if (m.isRecommended) return 1;
        if (m.isLegacy) return 3;
        return 2;
    };
    std::stable_sort(v.begin(), v.end(),
                     [&](const AIModel& a, const AIModel& b) { return rank(a) < rank(b); });
    return v;
}

std::optional<AIModel> ModelCatalog::cheapestModel(ProviderID provider) const {
    std::vector<AIModel> candidates;
    for (auto& m : models(provider))
        if (!m.isLegacy) candidates.push_back(std::move(m));
    const bool anyNonReasoning = std::any_of(candidates.begin(), candidates.end(),
                                             [](const AIModel& m) { return !m.capabilities.reasoning; });
    // Example: if every non-legacy model of a provider is a reasoning model, all of them stay; if
    // even one is not, only the non-reasoning ones compete on price.
    if (anyNonReasoning) std::erase_if(candidates, [](const AIModel& m) { return m.capabilities.reasoning; });
    if (candidates.empty()) return std::nullopt;
    auto price = [](const AIModel& m) {
        return m.pricing ? m.pricing->outputPerMTok : std::numeric_limits<double>::infinity();
    };
    const AIModel* best = &candidates.front();
    // Strict < keeps the earlier model on equal prices; if no candidate is priced, all tie at
    // infinity and the first in ranked order is returned.
    for (const auto& m : candidates)
        if (price(m) < price(*best)) best = &m;
    return *best;
}

// Looks across all providers, built-in rows before custom ones.
std::optional<AIModel> ModelCatalog::defaultModel() const {
    for (const auto& m : builtIn)
        if (m.isRecommended) return m;
    for (const auto& m : customModels)
        if (m.isRecommended) return m;
    if (!builtIn.empty()) return builtIn.front();
    if (!customModels.empty()) return customModels.front();
    return std::nullopt;
}

}  // namespace velmo::core
