#pragma once

#include "ui/theme/Appearance.h"

#include <QPalette>

namespace velmo::ui {

// A Qt palette made from the colour tokens for `appearance`, so plain Qt widgets (under the Fusion
// style) match the custom-drawn ones.
QPalette velmoPalette(Appearance appearance);

}  // namespace velmo::ui
