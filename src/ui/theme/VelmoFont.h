#pragma once

#include <QFont>

namespace velmo::ui {

// The font tokens. Sizes are logical pixels (the points of the design) at the default text size;
// every font is the application's system font (or its fixed-pitch font) at that pixel size times
// the scale of the user's text size, so a font keeps its size on any screen density.
namespace VelmoFont {

// The factor every size below is multiplied by: the user's text size over the default 13 (1 until
// `Theme` sets it). Main thread only.
double scale();
void setScale(double scale);

// `font` with its size multiplied by `factor` (pixel and point sizes alike).
QFont scaled(QFont font, double factor);

QFont title();      // 20, semibold
QFont heading();    // 15, semibold
QFont caption();    // 11, regular
QFont tileValue();  // 22, semibold (no rounded face exists on the desktop; the system font stands in)

// The system font at `pixels` (scaled) (fractions allowed, e.g. 9.5) and `weight`.
QFont system(double pixels, QFont::Weight weight = QFont::Normal);
// The system's fixed-pitch font at `pixels` (scaled) and `weight`.
QFont monospaced(double pixels, QFont::Weight weight = QFont::Normal);
// The caption style of cards, fields and panes: system 9.5 semibold with 0.4 letter spacing
// (the caller upper-cases the text and colours it textTertiary).
QFont smallCaps();

}  // namespace VelmoFont

}  // namespace velmo::ui
