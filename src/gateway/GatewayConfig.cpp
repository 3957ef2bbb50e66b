/*
 * Loads the gateway's start-up settings from the data folder and builds the request router from
 * them. The local key file decides whether the gateway may start at all. The routing file is
 * optional: the default routing stays in place when it cannot be loaded.
 */
#include "gateway/GatewayConfig.h"

#include "core/PersistenceService.h"

#include <utility>

namespace velmo::gateway {

Result<GatewayConfig, GatewayConfig::LoadError> GatewayConfig::load(const std::filesystem::path& dataFolder) {
    // An empty path fails at once, so no file is ever looked up relative to the working directory.
    if (dataFolder.empty()) return LoadError{std::string(kNoDataFolderMessage)};
    GatewayConfig config;

    const auto keysFile = dataFolder / core::PersistenceService::kLocalKeysFile;
    auto keys = core::loadLocalKeys(keysFile);
    if (keys) {
        config.localKeys = std::move(*keys);
    } else if (keys.error().kind != core::FileLoadError::Kind::missing) {
        const char* what = keys.error().kind == core::FileLoadError::Kind::unreadable
                               ? "could not be read"
                               : "is not a valid key list";
        return LoadError{"The local API key file " + keysFile.string() + " " + what + " (" +
                         keys.error().message +
                         "). The server was not started, so that it does not run without your keys. Fix the "
                         "file, or remove it to run without local keys, and start the server again."};
    }

    // A routing file that cannot be loaded leaves config.routing at its default value, with no
    // error reported.
    if (auto routing = core::loadRouterConfig(dataFolder / core::PersistenceService::kRouterConfigFile))
        config.routing = std::move(*routing);
    return config;
}

RequestRouter GatewayConfig::router(std::vector<core::AIModel> catalog) const {
    // The routing lists are copied into the router's own container types, and the config keeps its
    // own copies.
    return RequestRouter(
        std::move(catalog), RequestRouter::AliasMap(routing.aliases.begin(), routing.aliases.end()),
        RequestRouter::IDSet(routing.disabledIDs.begin(), routing.disabledIDs.end()),
        RequestRouter::ChainMap(routing.fallbackChains.begin(), routing.fallbackChains.end()));
}

}  // namespace velmo::gateway
