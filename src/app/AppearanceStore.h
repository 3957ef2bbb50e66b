#pragma once

#include "app/JSONFileSaver.h"
#include "core/Appearance.h"
#include "core/PersistenceService.h"

#include <QObject>

#include <optional>
#include <string>

namespace velmo::app {

// The user's appearance choices (theme mode, accent, font size), kept in "appearance.json".
// Main thread only. Every assignment publishes its change and then rewrites the file, even when
// the value is the one already in effect. A save never waits on the main thread for the data
// folder's lock: while another process keeps the folder busy, the values wait in memory and are
// written as soon as it is free (see JSONFileSaver). A save that fails keeps the change in memory
// for this run and says so in lastError(). A missing or bad file at construction gives all three
// defaults and is left untouched until the first change.
class AppearanceStore final : public QObject {
    Q_OBJECT
public:
    explicit AppearanceStore(core::PersistenceService persistence = core::PersistenceService::shared(),
                             QObject* parent = nullptr);

    core::ThemeMode themeMode() const { return m_stored.themeMode; }
    core::AccentChoice accent() const { return m_stored.accent; }
    // Points. A value loaded from the file is kept as read; assignments are clamped to 12...16.
    double fontSize() const { return m_stored.fontSize; }
    const core::PersistenceService& persistence() const { return m_persistence; }

    void setThemeMode(core::ThemeMode mode);
    void setAccent(core::AccentChoice accent);
    // Clamped to 12...16 (12 for a value that is not a number).
    void setFontSize(double points);

    // Writes the three values to "appearance.json" (atomic, under the data folder's lock), now or,
    // while the folder is busy, as soon as it is free.
    void save();
    // Where the values wait while the folder is busy (see WaitingChanges).
    JSONFileSaver& saver() { return m_saver; }
    // Forgets values waiting for a busy folder: the file keeps what it holds, and the values apply
    // until Velmo Router quits, as after a failed save.
    void discardWaiting();

    // Why the last save failed, as a sentence for the Settings window's Appearance pane; while the
    // values wait for a busy folder, SaveRetry::waitingMessage(); none after a successful save.
    // Changes emit lastErrorChanged().
    const std::optional<std::string>& lastError() const { return m_lastError; }

signals:
    void themeModeChanged();
    void accentChanged();
    void fontSizeChanged();
    void lastErrorChanged();

private:
    void report(const JSONFileSaver::Outcome& outcome);

    core::PersistenceService m_persistence;
    core::AppearanceStored m_stored;
    std::optional<std::string> m_lastError;
    JSONFileSaver m_saver;
};

}  // namespace velmo::app
