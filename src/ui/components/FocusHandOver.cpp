#include "ui/components/FocusHandOver.h"

#include <QWidget>

namespace velmo::ui {

void handOverFocus(const QWidget& leaving, QWidget& haven) {
    // The window's focus widget, which gets the focus back when the window is active again.
    const QWidget* focus = leaving.window()->focusWidget();
    if (!focus || (focus != &leaving && !leaving.isAncestorOf(focus))) return;
    haven.setFocus(Qt::OtherFocusReason);
}

}  // namespace velmo::ui
