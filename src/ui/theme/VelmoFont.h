#pragma once

#include <QFont>

namespace velmo::ui {

// The font tokens. Sizes are logical pixels (the points of the design); every font is the
// application's system font (or its fixed-pitch font) at that pixel size, so a font keeps its
// size on any screen density.
namespace VelmoFont {

QFont title();      // 20, semibold
QFont heading();    // 15, semibold
QFont caption();    // 11, regular
QFont tileValue();  // 22, semibold (no rounded face exists on the desktop; the system font stands in)

// The system font at `pixels` (fractions allowed, e.g. 9.5) and `weight`.
QFont system(double pixels, QFont::Weight weight = QFont::Normal);
// The system's fixed-pitch font at `pixels` and `weight`.
QFont monospaced(double pixels, QFont::Weight weight = QFont::Normal);
// The caption style of cards, fields and panes: system 9.5 semibold with 0.4 letter spacing
// (the caller upper-cases the text and colours it textTertiary).
QFont smallCaps();

}  // namespace VelmoFont

}  // namespace velmo::ui
