#pragma once

#include "ui/theme/VelmoColor.h"

#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStringView>

class QPainter;

namespace velmo::ui {

// Stroke weights of the symbols, after the font weights the design names.
enum class SymbolWeight : std::uint8_t { light, regular, medium, semibold, bold };

// The application's own drawings for the symbol names the screens use ("doc.on.doc", "trash",
// "pause.fill", ...). Each is drawn with QPainter paths on a 24-unit grid, so it is sharp at any
// size and device pixel ratio, in one colour given when it is drawn. No icon theme is involved.

// Whether a drawing exists for `name`.
bool hasSystemSymbol(QStringView name);
// Every name with a drawing, sorted.
QStringList systemSymbolNames();

// Draws `name` centred in the largest square that fits `box`, in `color`. An unknown name draws
// nothing.
void paintSystemSymbol(QPainter& painter, QStringView name, const QRectF& box, const QColor& color,
                       SymbolWeight weight = SymbolWeight::regular);

// An icon that draws `name` at whatever size and scale it is asked for, in `color` resolved under
// the appearance of the moment it paints (so it follows a theme change). Disabled icons are drawn
// in the tertiary text colour.
QIcon systemSymbolIcon(const QString& name, DynamicColor color = VelmoColor::textSecondary,
                       SymbolWeight weight = SymbolWeight::regular);

}  // namespace velmo::ui
