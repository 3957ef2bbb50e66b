#pragma once

#include "core/AIModel.h"
#include "core/APIKeyRecord.h"
#include "core/Result.h"
#include "core/RouterConfig.h"
#include "gateway/RequestRouter.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gateway {

// What the gateway reads from the data folder at each start: the local key records and the routing
// rules. Both start sites (the headless entry and the server controller) load it the same way.
struct GatewayConfig {
    std::vector<core::APIKeyRecord> localKeys;  // in file order
    core::RouterConfig routing;                 // favourites play no part in the gateway
    // Never read from the data folder: the SHA-256 (lowercase hex) of the desktop application's
    // own in-memory token, which the gateway it starts accepts like an enabled local key; empty
    // for none (the headless server has none).
    std::string applicationTokenHash;

    // Why the gateway must not start; `message` is a complete sentence for the user.
    struct LoadError {
        std::string message;
    };

    // The start-up error when there is no data folder at all: the working directory is never read
    // in its place.
    static constexpr std::string_view kNoDataFolderMessage =
        "No data folder: neither XDG_DATA_HOME (an absolute path) nor a home folder (HOME, or the "
        "password database) is available, so Velmo Router has nowhere to keep its files. Set HOME and "
        "try again.";

    // Reads "local-keys.json" and "router-config.json" in `dataFolder` (an empty path, meaning no
    // data folder, is kNoDataFolderMessage). A missing file counts as
    // empty, and so does a "router-config.json" that cannot be used. A "local-keys.json" that
    // exists but cannot be read or decoded is an error: the gateway fails closed rather than
    // starting open without the user's keys.
    static Result<GatewayConfig, LoadError> load(const std::filesystem::path& dataFolder);

    // A router over `catalog` with these aliases, disabled ids and fallback chains.
    RequestRouter router(std::vector<core::AIModel> catalog) const;
};

}  // namespace velmo::gateway
