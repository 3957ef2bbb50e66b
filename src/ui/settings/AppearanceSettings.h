#pragma once

#include "ui/settings/SettingsPane.h"

class QComboBox;
class QSlider;

namespace velmo::app {
class AppearanceStore;
}

namespace velmo::ui {

class SegmentedControl;
class StoreErrorBanner;
class TokenLabel;

// The Appearance pane: theme, accent and font size, bound both ways to the appearance store
// (which saves every change), and below them the store's word on a save that waits or failed.
class AppearanceSettings final : public SettingsPane {
    Q_OBJECT
public:
    explicit AppearanceSettings(app::AppearanceStore& appearance, QWidget* parent = nullptr);

private:
    void refresh();

    app::AppearanceStore& m_appearance;
    SegmentedControl* m_theme;
    QComboBox* m_accent;
    QSlider* m_fontSize;  // half points: 24 (12 pt) to 32 (16 pt)
    TokenLabel* m_fontSizeLabel;
    StoreErrorBanner* m_error;
};

}  // namespace velmo::ui
