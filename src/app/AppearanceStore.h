#pragma once

#include "core/Appearance.h"
#include "core/PersistenceService.h"

#include <QObject>

namespace velmo::app {

// The user's appearance choices (theme mode, accent, font size), kept in "appearance.json".
// Main thread only. Every assignment publishes its change and then rewrites the file, even when
// the value is the one already in effect; write failures are ignored (the change stays in memory).
// A missing or bad file at construction gives all three defaults and is left untouched until the
// first change.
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

    // Writes the three values to "appearance.json" (atomic, under the data folder's lock; failures,
    // a folder another process keeps busy among them, are ignored).
    void save();

signals:
    void themeModeChanged();
    void accentChanged();
    void fontSizeChanged();

private:
    core::PersistenceService m_persistence;
    core::AppearanceStored m_stored;
};

}  // namespace velmo::app
