/*
 * Keeps the process-wide scheme and accent in a heap singleton never deleted, and emits `changed`
 * only when the scheme or accent actually differs from its stored value.
 */
#include "ui/theme/Appearance.h"

namespace velmo::ui {

CurrentAppearance& CurrentAppearance::instance() {
    static CurrentAppearance* const current = new CurrentAppearance();  // lives until the process ends
    return *current;
}

void CurrentAppearance::set(Appearance appearance) {
    if (appearance == m_appearance) return;
    m_appearance = appearance;
    emit changed(appearance);
}

void CurrentAppearance::setAccent(core::AccentChoice accent) {
    if (accent == m_accent) return;
    m_accent = accent;
    emit changed(m_appearance);
}

}  // namespace velmo::ui
