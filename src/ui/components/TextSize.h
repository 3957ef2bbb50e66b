#pragma once

#include <functional>

class QWidget;

namespace velmo::ui {

// The user's text size is applied live (every font scales with it), so a size measured from a font
// once goes stale: these re-measure whenever a widget's font changes. Main thread only.

// `width`, a width of the design at the default text size, at the current one: scaled up with a
// larger text size, never narrower than the design.
int scaledWidth(int width);

// Calls `apply` now and again after every change of `widget`'s font, while `widget` lives.
void followFont(QWidget* widget, std::function<void()> apply);

// Fixes `widget`'s width at scaledWidth(`width`), now and at every change of its font.
void setScaledFixedWidth(QWidget* widget, int width);

}  // namespace velmo::ui
