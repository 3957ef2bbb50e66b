#include "app/AppearanceStore.h"

#include <boost/json/value.hpp>

namespace velmo::app {

AppearanceStore::AppearanceStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent), m_persistence(std::move(persistence)) {
    // Loading sets the values directly: nothing is published and nothing is written.
    auto json =
        core::PersistenceService::readJSON(m_persistence.fileURL(core::PersistenceService::kAppearanceFile));
    if (!json) return;
    auto stored = core::appearanceStoredFromJson(*json);
    if (stored) m_stored = *stored;
}

void AppearanceStore::setThemeMode(core::ThemeMode mode) {
    m_stored.themeMode = mode;
    emit themeModeChanged();
    save();
}

void AppearanceStore::setAccent(core::AccentChoice accent) {
    m_stored.accent = accent;
    emit accentChanged();
    save();
}

void AppearanceStore::setFontSize(double points) {
    m_stored.fontSize = core::clampFontSize(points);
    emit fontSizeChanged();
    save();
}

void AppearanceStore::save() {
    // The file holds the store's whole state: the lock only keeps this write in line with the other
    // writers of the folder. A folder kept busy is a failed write, ignored like any other.
    if (auto lock = m_persistence.lock())
        (void)m_persistence.saveJSON(*lock, core::PersistenceService::kAppearanceFile,
                                     core::toJson(m_stored));
}

}  // namespace velmo::app
