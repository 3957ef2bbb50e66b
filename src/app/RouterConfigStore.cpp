#include "app/RouterConfigStore.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velmo::app {

RouterConfigStore::RouterConfigStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent), m_persistence(std::move(persistence)) {
    // Any load failure starts from the empty configuration; loading never writes.
    auto loaded = core::loadRouterConfig(m_persistence.fileURL(core::PersistenceService::kRouterConfigFile));
    if (loaded) m_config = std::move(*loaded);
}

void RouterConfigStore::setConfig(core::RouterConfig config) {
    m_config = std::move(config);
    emit configChanged();
    save();
}

void RouterConfigStore::setDisabled(bool disabled, const std::string& namespacedID) {
    auto c = m_config;
    c.setDisabled(disabled, namespacedID);
    setConfig(std::move(c));
}

void RouterConfigStore::toggleFavorite(const std::string& namespacedID) {
    auto c = m_config;
    c.toggleFavorite(namespacedID);
    setConfig(std::move(c));
}

void RouterConfigStore::setAlias(std::string_view alias, std::string target) {
    auto c = m_config;
    if (!c.setAlias(alias, std::move(target))) return;
    setConfig(std::move(c));
}

void RouterConfigStore::removeAlias(const std::string& alias) {
    auto c = m_config;
    c.removeAlias(alias);
    setConfig(std::move(c));
}

void RouterConfigStore::setChain(const std::string& namespacedID, std::vector<std::string> chain) {
    auto c = m_config;
    c.setChain(namespacedID, std::move(chain));
    setConfig(std::move(c));
}

std::string RouterConfigStore::exportData() const {
    return core::exportRouterConfig(m_config);
}

Result<std::monostate, core::DecodeError> RouterConfigStore::importData(std::string_view bytes) {
    auto c = core::importRouterConfig(bytes);
    if (!c) return c.error();
    setConfig(std::move(*c));
    return std::monostate{};
}

void RouterConfigStore::save() const {
    // Failures are ignored by design: the change stays in memory and the old file stays intact.
    (void)m_persistence.saveJSON(core::PersistenceService::kRouterConfigFile, core::toJson(m_config));
}

}  // namespace velmo::app
