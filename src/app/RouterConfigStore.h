#pragma once

#include "core/PersistenceService.h"
#include "core/RouterConfig.h"

#include <QObject>

#include <string>
#include <string_view>
#include <vector>

namespace velmo::app {

// The observable routing configuration behind the Models screen and the Settings import/export,
// kept in "router-config.json". Main thread only. Every assignment of the configuration (by an edit
// or whole) saves the file at once; write failures are ignored. A missing or bad file at
// construction gives the empty configuration and is left untouched until the first change.
class RouterConfigStore : public QObject {
    Q_OBJECT
public:
    explicit RouterConfigStore(core::PersistenceService persistence = core::PersistenceService::shared(),
                               QObject* parent = nullptr);

    const core::RouterConfig& config() const { return m_config; }
    // Replaces the whole configuration (the Settings import) and saves.
    void setConfig(core::RouterConfig config);
    const core::PersistenceService& persistence() const { return m_persistence; }

    // Each saves, also when nothing changed, except setAlias with an alias that is empty after
    // trimming, which changes and writes nothing (see core::RouterConfig).
    void setDisabled(bool disabled, const std::string& namespacedID);
    void toggleFavorite(const std::string& namespacedID);
    void setAlias(std::string_view alias, std::string target);
    void removeAlias(const std::string& alias);
    void setChain(const std::string& namespacedID, std::vector<std::string> chain);

    // The export document (the file's form).
    std::string exportData() const;
    // Decodes an export file and, when it is one, replaces the configuration with it (and saves).
    // Otherwise nothing changes and the result carries kInvalidRouterConfigFileMessage.
    Result<std::monostate, core::DecodeError> importData(std::string_view bytes);

signals:
    // After every assignment of the configuration.
    void configChanged();

private:
    void save() const;

    core::PersistenceService m_persistence;
    core::RouterConfig m_config;
};

}  // namespace velmo::app
