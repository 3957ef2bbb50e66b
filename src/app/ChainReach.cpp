#include "app/ChainReach.h"

#include "gateway/RequestRouter.h"

#include <algorithm>

namespace velmo::app {

bool chainLeavesModelsUntried(const std::vector<core::AIModel>& catalog, const core::RouterConfig& config,
                              std::string_view namespacedID, const std::vector<std::string>& chain) {
    const auto row = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const core::AIModel& m) { return m.namespacedID() == namespacedID; });
    // Without more entries than a request tries, none can be left out.
    if (row == catalog.end() || chain.size() <= core::kMaxTriedFallbacks) return false;
    const std::string id(namespacedID);
    const gateway::RequestRouter router(catalog, {config.aliases.begin(), config.aliases.end()},
                                        {config.disabledIDs.begin(), config.disabledIDs.end()},
                                        {{id, chain}});
    // Asked for one more than a request tries: finding it means one is left out.
    const auto tried = router.targets({*row, id}, core::kMaxTriedFallbacks + 1);
    return tried.size() > core::kMaxTriedFallbacks + 1;
}

}  // namespace velmo::app
