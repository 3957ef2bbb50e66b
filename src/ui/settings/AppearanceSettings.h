#pragma once

#include "ui/settings/SettingsPane.h"

class QComboBox;
class QSlider;

namespace velmo::app {
class AppearanceStore;
}

namespace velmo::ui {

class SegmentedControl;
class TokenLabel;

// The Appearance pane: theme, accent and font size, bound both ways to the appearance store
// (which saves every change).
class AppearanceSettings final : public SettingsPane {
    Q_OBJECT
public:
    explicit AppearanceSettings(app::AppearanceStore& appearance, QWidget* parent = nullptr);

    SegmentedControl* themePicker() const { return m_theme; }
    QComboBox* accentPicker() const { return m_accent; }
    // Half points: 24 (12 pt) to 32 (16 pt).
    QSlider* fontSizeSlider() const { return m_fontSize; }
    TokenLabel* fontSizeLabel() const { return m_fontSizeLabel; }

private:
    void refresh();

    app::AppearanceStore& m_appearance;
    SegmentedControl* m_theme;
    QComboBox* m_accent;
    QSlider* m_fontSize;
    TokenLabel* m_fontSizeLabel;
};

}  // namespace velmo::ui
