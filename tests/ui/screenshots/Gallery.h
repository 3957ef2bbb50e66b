#pragma once

class QWidget;

namespace velmo::screenshots {

// Review pages of the design system: every colour token, provider hue, font and symbol; and every
// shared component with plain Qt controls under the palette. Caller owns the widget.
QWidget* makeTokenGallery();
QWidget* makeComponentGallery();
QWidget* makeSymbolGallery();

}  // namespace velmo::screenshots
