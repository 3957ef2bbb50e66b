/*
 * Builds the font tokens from the application's system font or the fixed-pitch font. Each design
 * pixel size is multiplied by a process-wide scale that Theme sets. Whole pixel results are set as
 * pixel sizes. Fractional ones are turned into point sizes using the primary screen's logical DPI.
 */
#include "ui/theme/VelmoFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace velmo::ui::VelmoFont {

namespace {

// Read only when a font is built, so fonts made before setScale keep their old size until scaled()
// is applied to them.
double g_scale = 1.0;

double screenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, 96 DPI is assumed.
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

// Whole pixel sizes are set as pixels; a fractional one as the point size that gives those pixels
// on the primary screen (QFont has no fractional pixel size).
void setPixels(QFont& font, double pixels) {
    const double whole = std::round(pixels);
    if (std::abs(whole - pixels) < 1e-4) {
        font.setPixelSize(static_cast<int>(whole));
        return;
    }
    // For example, 9.5 px at 96 DPI gives 9.5 × 72 / 96 = 7.125 pt.
    font.setPointSizeF(pixels * 72.0 / screenDpi());
}

double pixelsOf(const QFont& font) {
    // A font sized in points reports no positive pixel size, so its point size is converted back
    // to pixels.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * screenDpi() / 72.0;
}

}  // namespace

double scale() {
    return g_scale;
}

void setScale(double scale) {
    g_scale = scale;
}

QFont scaled(QFont font, double factor) {
    setPixels(font, pixelsOf(font) * factor);
    return font;
}

QFont system(double pixels, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // At a scale of 1.2, heading's 15 becomes a whole 18 px, while caption's 11 becomes 13.2 and
    // is set as points.
    setPixels(font, pixels * g_scale);
    font.setWeight(weight);
    return font;
}

QFont monospaced(double pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setPixels(font, pixels * g_scale);
    font.setWeight(weight);
    return font;
}

QFont title() {
    return system(20, QFont::DemiBold);
}
QFont heading() {
    return system(15, QFont::DemiBold);
}
QFont caption() {
    return system(11, QFont::Normal);
}
QFont tileValue() {
    return system(22, QFont::DemiBold);
}

QFont smallCaps() {
    QFont font = system(9.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

}  // namespace velmo::ui::VelmoFont
