#pragma once

#include <QTabWidget>

namespace velmo::app {
class LoginItem;
}

namespace velmo::ui {

struct ScreenContext;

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
};

}  // namespace velmo::ui
