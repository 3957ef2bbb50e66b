#pragma once

#include "core/Appearance.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/ColorSchemeSource.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace velmo::app {
class AppearanceStore;
}

namespace velmo::ui {

// Decides the appearance the application draws under and applies it: the stored theme mode
// ("system", "light" or "dark"); "system" follows the desktop's colour-scheme preference and is
// light when the desktop states none or nothing answers. With a store it also follows the stored
// accent (which the accent tokens resolve to) and text size (the base font, which every font token
// scales with), live.
//
// Applying sets the current appearance (which every colour token resolves against), the
// application's style (Fusion with our own plain controls, its pickers read by their names), and
// an application palette built from the tokens, then repaints every window. Main thread only; one
// per application.
class Theme final : public QObject {
    Q_OBJECT
public:
    // Follows `store`'s theme mode when given (it must outlive the theme), else the mode set with
    // setMode(). `source` is the desktop preference (default: the desktop portal).
    explicit Theme(app::AppearanceStore* store = nullptr, std::unique_ptr<ColorSchemeSource> source = nullptr,
                   QObject* parent = nullptr);
    ~Theme() override;

    core::ThemeMode mode() const;
    // Only without a store (with one, the store's mode rules).
    void setMode(core::ThemeMode mode);

    Appearance appearance() const { return m_appearance; }
    // What `mode` gives with `scheme` as the desktop's preference.
    static Appearance resolve(core::ThemeMode mode, std::optional<ColorSchemeSource::Scheme> scheme);

    // Sets the style, the palette and the current appearance for the application (done at
    // construction and after every change).
    void apply();

signals:
    void appearanceChanged(velmo::ui::Appearance appearance);

private:
    void update();
    void updateAccent();
    // Scales the font tokens and every font a widget set for itself from the previous text size to
    // the stored one, and makes that size the application's base font.
    void updateFontSize();

    QPointer<app::AppearanceStore> m_store;
    std::unique_ptr<ColorSchemeSource> m_source;
    core::ThemeMode m_mode = core::ThemeMode::system;
    Appearance m_appearance = Appearance::light;
};

}  // namespace velmo::ui
