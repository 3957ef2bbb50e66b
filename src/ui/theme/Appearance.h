#pragma once

#include "core/Appearance.h"

#include <QObject>

#include <cstdint>

namespace velmo::ui {

// The colour scheme everything is drawn under.
enum class Appearance : std::uint8_t { light, dark };

// The appearance the application draws under now: the colour scheme and the user's accent. Colour
// tokens resolve against it at the moment they are drawn; `Theme` sets it. Light and cyan until
// something sets it. Main thread only.
class CurrentAppearance final : public QObject {
    Q_OBJECT
public:
    static CurrentAppearance& instance();

    Appearance get() const { return m_appearance; }
    // Emits `changed` when the value differs from the current one.
    void set(Appearance appearance);

    core::AccentChoice accent() const { return m_accent; }
    // Emits `changed` (with the unchanged scheme) when the accent differs: every accent-coloured
    // token now resolves to other colours.
    void setAccent(core::AccentChoice accent);

signals:
    // What the colour tokens resolve to changed: the scheme, the accent, or both.
    void changed(velmo::ui::Appearance appearance);

private:
    CurrentAppearance() = default;
    Appearance m_appearance = Appearance::light;
    core::AccentChoice m_accent = core::AccentChoice::cyan;
};

inline Appearance currentAppearance() {
    return CurrentAppearance::instance().get();
}

}  // namespace velmo::ui
