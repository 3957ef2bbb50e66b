#pragma once

#include "ui/settings/SettingsPane.h"

namespace velmo::app {
class AppSettings;
}

namespace velmo::ui {

class SwitchToggle;

// The Logging pane: whether the request inspector shows bodies. The choice lasts for this session
// only (bodies hold the users' prompts): it starts off at every launch.
class LoggingSettings final : public SettingsPane {
    Q_OBJECT
public:
    explicit LoggingSettings(app::AppSettings& settings, QWidget* parent = nullptr);

private:
    app::AppSettings& m_settings;
    SwitchToggle* m_reveal;
};

}  // namespace velmo::ui
