#pragma once

#include <QTabWidget>

namespace velmo::app {
class LoginItem;
}

namespace velmo::ui {

struct ScreenContext;

// The Settings window: six panes in tabs (Server, Logging, Usage & Pricing, Appearance, Shortcuts,
// Advanced), 720 by 540 px at the default text size; it grows with a larger text size, and is
// always wide enough for every tab title. The objects of `context` must outlive the window.
class SettingsView final : public QTabWidget {
    Q_OBJECT
public:
    explicit SettingsView(const ScreenContext& context, QWidget* parent = nullptr);
    // With the login item `loginItem` (tests).
    SettingsView(const ScreenContext& context, const app::LoginItem& loginItem, QWidget* parent = nullptr);

    static constexpr int kWidth = 720;
    static constexpr int kHeight = 540;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Fixes the window's size for the current text size.
    void fitToText();
};

}  // namespace velmo::ui
