#include "app/RouterConfigStore.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velmo::app {

namespace {

std::filesystem::path configFile(const core::PersistenceService& persistence) {
    return persistence.fileURL(core::PersistenceService::kRouterConfigFile);
}

}  // namespace

RouterConfigStore::RouterConfigStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent), m_persistence(std::move(persistence)) {
    (void)reload();
}

StoreResult RouterConfigStore::reload() {
    const auto file = configFile(m_persistence);
    auto loaded = core::loadRouterConfig(file);
    core::RouterConfig config;
    if (loaded) {
        config = std::move(*loaded);
    } else if (loaded.error().kind != core::FileLoadError::Kind::missing) {
        // Never start over a file we could not read: the next save would lose the user's rules.
        m_loaded = false;
        const char* what = loaded.error().kind == core::FileLoadError::Kind::unreadable
                               ? "could not be read"
                               : "is not a valid routing configuration";
        if (m_config != core::RouterConfig{}) {
            m_config = {};
            emit configChanged();
        }
        return failure(
            "The routing configuration file " + file.string() + " " + what + " (" + loaded.error().message +
            "). Aliases, fallback chains, disabled models and favourites cannot be changed until it "
            "is fixed, or removed to start from an empty configuration.");
    }
    m_loaded = true;
    if (config != m_config) {
        m_config = std::move(config);
        emit configChanged();
    }
    setLastError(std::nullopt);
    return std::monostate{};
}

StoreResult RouterConfigStore::ensureLoaded() {
    if (m_loaded) return std::monostate{};
    return reload();
}

StoreResult RouterConfigStore::setConfig(core::RouterConfig config) {
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    return commit(std::move(config));
}

StoreResult RouterConfigStore::commit(core::RouterConfig config) {
    if (auto ec = m_persistence.saveJSON(core::PersistenceService::kRouterConfigFile, core::toJson(config)))
        return failure("The routing configuration could not be saved to " +
                       configFile(m_persistence).string() + " (" + ec.message() + "). Nothing was changed.");
    m_config = std::move(config);
    emit configChanged();
    setLastError(std::nullopt);
    return std::monostate{};
}

template <typename Edit>
StoreResult RouterConfigStore::edit(Edit change) {
    // Load first: an edit is made to what the file holds now, never to a stand-in for a file
    // that could not be read.
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    auto c = m_config;
    if (!change(c)) return std::monostate{};
    return commit(std::move(c));
}

StoreResult RouterConfigStore::setDisabled(bool disabled, const std::string& namespacedID) {
    return edit([&](core::RouterConfig& c) {
        c.setDisabled(disabled, namespacedID);
        return true;
    });
}

StoreResult RouterConfigStore::toggleFavorite(const std::string& namespacedID) {
    return edit([&](core::RouterConfig& c) {
        c.toggleFavorite(namespacedID);
        return true;
    });
}

StoreResult RouterConfigStore::setAlias(std::string_view alias, std::string target) {
    return edit([&](core::RouterConfig& c) { return c.setAlias(alias, std::move(target)); });
}

StoreResult RouterConfigStore::removeAlias(const std::string& alias) {
    return edit([&](core::RouterConfig& c) {
        c.removeAlias(alias);
        return true;
    });
}

StoreResult RouterConfigStore::setChain(const std::string& namespacedID, std::vector<std::string> chain) {
    return edit([&](core::RouterConfig& c) {
        c.setChain(namespacedID, std::move(chain));
        return true;
    });
}

std::string RouterConfigStore::exportData() const {
    return core::exportRouterConfig(m_config);
}

StoreResult RouterConfigStore::importData(std::string_view bytes) {
    auto c = core::importRouterConfig(bytes);
    if (!c) return StoreError{c.error().message};
    return setConfig(std::move(*c));
}

void RouterConfigStore::setLastError(std::optional<std::string> error) {
    if (error == m_lastError) return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

StoreError RouterConfigStore::failure(std::string message) {
    setLastError(message);
    return StoreError{std::move(message)};
}

}  // namespace velmo::app
