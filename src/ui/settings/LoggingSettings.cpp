/*
 * Binds one switch to the settings' bodies-revealed flag in both directions. A toggle writes the
 * setting. The settings' changed signal, filtered to that one key, sets the switch again under a
 * blocker, so the update is not written back. Changes to other keys are ignored.
 */
#include "ui/settings/LoggingSettings.h"

#include "app/AppSettings.h"
#include "ui/components/SwitchToggle.h"

#include <QSignalBlocker>

namespace velmo::ui {

LoggingSettings::LoggingSettings(app::AppSettings& settings, QWidget* parent)
    : SettingsPane(parent), m_settings(settings) {
    m_reveal = addSwitch(QStringLiteral("Reveal request/response bodies in the inspector (this session)"));
    m_reveal->setObjectName(QStringLiteral("revealSwitch"));
    m_reveal->setChecked(m_settings.logBodiesRevealed());
    connect(m_reveal, &SwitchToggle::toggled, this, [this](bool on) { m_settings.setLogBodiesRevealed(on); });
    connect(&m_settings, &app::AppSettings::changed, this, [this](app::AppSettings::Key key) {
        if (key != app::AppSettings::Key::logBodiesRevealed) return;
        const QSignalBlocker blocker(m_reveal);
        m_reveal->setChecked(m_settings.logBodiesRevealed());
    });
    addCaption(
        QStringLiteral("Bodies are redacted by default. Metadata (model, status, latency, tokens, cost) is "
                       "always recorded; provider keys are never logged."));
}

}  // namespace velmo::ui
