#pragma once

#include "core/Appearance.h"
#include "core/ProviderID.h"
#include "ui/theme/Appearance.h"

#include <QColor>

#include <cstdint>

namespace velmo::ui {

// Which of the user's accent colours a token stands for; `none` for a token with a pair of its own.
enum class AccentRole : std::uint8_t { none, accent, accentSubtle };

// A colour with a light and a dark value (0xRRGGBB, opaque), chosen by the appearance it is drawn
// under. Resolve it when painting, never earlier: a resolved QColor kept in a member does not follow
// a change of appearance. A token with an accent role resolves through the accent the user chose
// (the current appearance's), so a copy of it follows that choice too.
struct DynamicColor {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;
    AccentRole role = AccentRole::none;

    QColor resolve(Appearance appearance) const;
    // Under the current appearance.
    QColor resolve() const { return resolve(currentAppearance()); }
    // The resolved colour with `opacity` (0...1) as its alpha.
    QColor withOpacity(double opacity) const;

    bool operator==(const DynamicColor&) const = default;
};

// The WCAG contrast ratio of two opaque colours: 1 (the same luminance) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// The colour `t` (0...1) of the way from `from` to `to`: each channel, alpha included, linearly.
QColor mixColors(const QColor& from, const QColor& to, double t);

// The colour tokens every window shares.
namespace VelmoColor {

constexpr DynamicColor dynamic(std::uint32_t light, std::uint32_t dark) {
    return DynamicColor{light, dark, AccentRole::none};
}

// Every text colour below reads at 4.5:1 or more on `background`, `surface`, `surfaceSecondary` and
// `accentSubtle` of its appearance, and `controlTrack` at 3:1 on the first three (WCAG AA).

inline constexpr DynamicColor background = dynamic(0xFAFBFC, 0x15181C);
inline constexpr DynamicColor surface = dynamic(0xFFFFFF, 0x1D2126);
inline constexpr DynamicColor surfaceSecondary = dynamic(0xF1F4F6, 0x252A31);
// The accent the user chose (see accentColor), and its tint behind selected and highlighted content.
inline constexpr DynamicColor accent{0, 0, AccentRole::accent};
inline constexpr DynamicColor graphite = dynamic(0x374151, 0x9AA4B2);
inline constexpr DynamicColor accentSubtle{0, 0, AccentRole::accentSubtle};
inline constexpr DynamicColor textPrimary = dynamic(0x191C1F, 0xE9ECEF);
inline constexpr DynamicColor textSecondary = dynamic(0x545B62, 0xB8BFC6);
inline constexpr DynamicColor textTertiary = dynamic(0x686F76, 0x9BA3AA);
inline constexpr DynamicColor border = dynamic(0xE4E8EB, 0x2E343B);
inline constexpr DynamicColor success = dynamic(0x247C51, 0x43BD83);
inline constexpr DynamicColor warning = dynamic(0x9E5F1F, 0xE59A4D);
inline constexpr DynamicColor danger = dynamic(0xC53F3F, 0xE87F7F);
// The track of a control in its off state (a switch, a slider's groove and ticks): 3:1 against the
// surfaces it sits on, where `border` would all but vanish.
inline constexpr DynamicColor controlTrack = dynamic(0x838B93, 0x7A8290);
// Scroll bars: the handle on its track at 3:1 or more, stronger under the pointer and while dragged.
inline constexpr const DynamicColor& scrollBarTrack = surfaceSecondary;
inline constexpr const DynamicColor& scrollBarHandle = controlTrack;
inline constexpr const DynamicColor& scrollBarHandleActive = textSecondary;
// The requests chart: the accent itself, so the two can never differ.
inline constexpr const DynamicColor& chartRequests = accent;

// The provider's own hue; `custom` has the graphite token.
DynamicColor providerHue(core::ProviderID provider);

// The pair `accent` resolves to while `choice` is the user's accent, and the pair of its tint
// (`accentSubtle`).
DynamicColor accentColor(core::AccentChoice choice);
DynamicColor accentSubtleColor(core::AccentChoice choice);

// Text and marks drawn on a solid `fill` (an accent button, a numbered disc): white, or the dark
// background's near-black where white would read worse, so bright dark-mode fills stay legible.
QColor textOn(const QColor& fill);

}  // namespace VelmoColor

}  // namespace velmo::ui
