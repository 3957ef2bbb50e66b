#pragma once

class QWidget;

namespace velmo::ui {

// Gives the keyboard focus to `haven` when it is in `leaving` (the widget itself or one inside it),
// before `leaving` hides, is disabled or goes. Qt would hand it to the next control of the Tab
// chain, often a button of the next row, so a second Return pressed that button: a control that
// takes its own row (or itself) away passes the focus to one that changes nothing. `haven` must
// show and take focus; nothing happens when the focus is elsewhere.
void handOverFocus(const QWidget& leaving, QWidget& haven);

}  // namespace velmo::ui
