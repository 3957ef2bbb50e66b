#pragma once

#include <QTabWidget>

namespace velmo::app {
class LoginItem;
}

namespace velmo::ui {

struct ScreenContext;
class AdvancedSettings;
class AppearanceSettings;
class LoggingSettings;
class ServerSettings;
class ShortcutsSettings;
class UsageSettings;

// The Settings window: six panes in tabs (Server, Logging, Usage & Pricing, Appearance, Shortcuts,
// Advanced), 720 by 540 px. The objects of `context` must outlive the window.
class SettingsView final : public QTabWidget {
    Q_OBJECT
public:
    explicit SettingsView(const ScreenContext& context, QWidget* parent = nullptr);
    // With the login item `loginItem` (tests).
    SettingsView(const ScreenContext& context, const app::LoginItem& loginItem, QWidget* parent = nullptr);

    static constexpr int kWidth = 720;
    static constexpr int kHeight = 540;

    ServerSettings* serverPane() const { return m_server; }
    LoggingSettings* loggingPane() const { return m_logging; }
    UsageSettings* usagePane() const { return m_usage; }
    AppearanceSettings* appearancePane() const { return m_appearance; }
    ShortcutsSettings* shortcutsPane() const { return m_shortcuts; }
    AdvancedSettings* advancedPane() const { return m_advanced; }

private:
    ServerSettings* m_server;
    LoggingSettings* m_logging;
    UsageSettings* m_usage;
    AppearanceSettings* m_appearance;
    ShortcutsSettings* m_shortcuts;
    AdvancedSettings* m_advanced;
};

}  // namespace velmo::ui
