#pragma once

#include "ui/settings/SettingsPane.h"

#include <QString>

#include <array>

namespace velmo::ui {

// The Shortcuts pane: the application's keyboard shortcuts, one row each (key, then what it does).
// Text only: the rows neither record nor trigger shortcuts.
class ShortcutsSettings final : public SettingsPane {
    Q_OBJECT
public:
    struct Row {
        const char* keys;
        const char* title;
    };
    // In the order shown. The keys are this platform's: the command key is Ctrl.
    static constexpr std::array<Row, 6> kRows{{
        {"Ctrl+R", "Start / stop the server"},
        {"Ctrl+1\u20136", "Switch sections"},
        {"Ctrl+Shift+C", "Copy endpoint URL"},
        {"Ctrl+K", "Command palette"},
        {"Ctrl+F", "Filter requests"},
        {"Ctrl+Return", "Send in Playground"},
    }};

    explicit ShortcutsSettings(QWidget* parent = nullptr);
};

}  // namespace velmo::ui
