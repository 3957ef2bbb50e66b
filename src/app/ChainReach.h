#pragma once

#include "core/AIModel.h"
#include "core/RouterConfig.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmo::app {

// Whether a chat request for `namespacedID` would leave models of `chain` (as its fallback chain)
// untried: the gateway's own reading over `catalog` and the aliases and disabled models of
// `config`, so entries a request skips (unknown, ambiguous, disabled, or already listed) take no
// place among the tried ones. False when `namespacedID` is no catalog model.
bool chainLeavesModelsUntried(const std::vector<core::AIModel>& catalog, const core::RouterConfig& config,
                              std::string_view namespacedID, const std::vector<std::string>& chain);

}  // namespace velmo::app
