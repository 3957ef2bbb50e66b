#include "app/AppearanceStore.h"

#include <boost/json/value.hpp>

namespace velmo::app {

AppearanceStore::AppearanceStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent),
      m_persistence(std::move(persistence)),
      m_saver(m_persistence, core::PersistenceService::kAppearanceFile, "The appearance settings",
              [this](const JSONFileSaver::Outcome& outcome) { report(outcome); }) {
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
    // writers of the folder.
    report(m_saver.save(core::toJson(m_stored)));
}

void AppearanceStore::discardWaiting() {
    if (!m_saver.waiting()) return;
    m_saver.discard();
    report({JSONFileSaver::Outcome::Kind::failed, "they were dropped while the data folder was busy"});
}

void AppearanceStore::report(const JSONFileSaver::Outcome& outcome) {
    std::optional<std::string> message = m_saver.waitingNote(outcome);
    if (outcome.kind == JSONFileSaver::Outcome::Kind::failed)
        message = m_saver.notSaved(outcome.reason) + ". They apply until Velmo Router quits.";
    if (message == m_lastError) return;
    m_lastError = std::move(message);
    emit lastErrorChanged();
}

}  // namespace velmo::app
