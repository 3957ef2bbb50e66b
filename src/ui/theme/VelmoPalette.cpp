/*
 * Turns the colour tokens into a QPalette for one appearance. Each token is resolved once, then
 * the Active, Inactive and Disabled groups are filled alike. In the Disabled group only, text
 * falls back to the tertiary text colour and the selection to the border colour. The accent
 * resolves through the current accent, so the palette must be rebuilt after an accent change, as
 * Theme::apply does.
 */
#include "ui/theme/VelmoPalette.h"

#include "ui/theme/VelmoColor.h"

namespace velmo::ui {

QPalette velmoPalette(Appearance a) {
    using namespace VelmoColor;
    const bool dark = a == Appearance::dark;
    const QColor window = background.resolve(a);
    const QColor base = surface.resolve(a);
    const QColor alternate = surfaceSecondary.resolve(a);
    const QColor text = textPrimary.resolve(a);
    const QColor muted = textTertiary.resolve(a);
    const QColor line = border.resolve(a);
    const QColor highlight = accent.resolve(a);
    // Button faces: white on the light background, the raised surface in the dark.
    const QColor button = dark ? alternate : base;
    // The light bevel edge is 15% lighter than the raised surface in dark mode. In light mode it
    // is the white surface, the same as the button face.
    const QColor light = dark ? alternate.lighter(115) : base;

    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, disabled ? muted : text);
        p.setColor(group, QPalette::Base, disabled ? alternate : base);
        p.setColor(group, QPalette::AlternateBase, alternate);
        p.setColor(group, QPalette::Text, disabled ? muted : text);
        p.setColor(group, QPalette::PlaceholderText, muted);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, disabled ? muted : text);
        // White in dark mode and black in light, the strongest contrast to the window colour.
        p.setColor(group, QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
        p.setColor(group, QPalette::Highlight, disabled ? line : highlight);
        // textOn picks white or near-black, whichever reads better on the resolved accent.
        p.setColor(group, QPalette::HighlightedText, disabled ? muted : textOn(highlight));
        p.setColor(group, QPalette::Link, highlight);
        p.setColor(group, QPalette::LinkVisited, highlight);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        // Fusion draws frames and bevels from these.
        p.setColor(group, QPalette::Light, light);
        // Between the button face and its light edge.
        p.setColor(group, QPalette::Midlight, dark ? mixColors(button, light, 0.5) : alternate);
        p.setColor(group, QPalette::Mid, line);
        // The border is lightened by 30% in dark mode and darkened by 15% in light mode.
        p.setColor(group, QPalette::Dark, dark ? line.lighter(130) : line.darker(115));
        // A translucent black: alpha 160 in dark mode, 60 in light.
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 60));
    }
    return p;
}

}  // namespace velmo::ui
