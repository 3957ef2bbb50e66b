#pragma once

#include "core/AIModel.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmo::core {

// The application's view of the models it knows: the built-in rows plus (empty) custom models.
// Its contents never change after construction, so it sends no change notifications.
class ModelCatalog {
public:
    ModelCatalog();

    std::vector<AIModel> builtIn;
    std::vector<AIModel> customModels;
    std::map<ProviderID, std::set<std::string>> liveModelIDs;
    std::set<std::string> favoriteIDs;  // bare model ids

    // builtIn followed by customModels.
    std::vector<AIModel> all() const;
    // One provider's models, stably ranked: favourite, recommended, ordinary, legacy.
    std::vector<AIModel> models(ProviderID provider) const;
    // The cheapest suitable model (non-legacy; non-reasoning when there are any; lowest output
    // price, unpriced counting as infinitely dear; first in ranked order on ties).
    std::optional<AIModel> cheapestModel(ProviderID provider) const;
    // The first recommended model, else the first model, else nothing.
    std::optional<AIModel> defaultModel() const;
};

}  // namespace velmo::core
