#pragma once

#include "app/AppSection.h"
#include "ui/ScreenContext.h"

class QWidget;

namespace velmo::ui {

// Builds the screen of `section` afresh, with its initial view state, as a child of `parent`. The
// main window calls it each time a section becomes the shown one and deletes the previous screen,
// so no screen keeps state across section changes. Never returns null.
QWidget* makeScreen(app::AppSection section, const ScreenContext& context, QWidget* parent = nullptr);

}  // namespace velmo::ui
