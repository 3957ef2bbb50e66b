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

}  // namespace velmo::ui
