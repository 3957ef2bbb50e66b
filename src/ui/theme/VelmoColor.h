#pragma once

#include "core/ProviderID.h"
#include "ui/theme/Appearance.h"

#include <QColor>

#include <cstdint>

namespace velmo::ui {

// A colour with a light and a dark value (0xRRGGBB, opaque), chosen by the appearance it is drawn
// under. Resolve it when painting, never earlier: a resolved QColor kept in a member does not follow
// a change of appearance.
struct DynamicColor {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;

    QColor resolve(Appearance appearance) const;
    // Under the current appearance.
    QColor resolve() const { return resolve(currentAppearance()); }
    // The resolved colour with `opacity` (0...1) as its alpha.
    QColor withOpacity(double opacity) const;

    bool operator==(const DynamicColor&) const = default;
};

// The colour `t` (0...1) of the way from `from` to `to`: each channel, alpha included, linearly.
QColor mixColors(const QColor& from, const QColor& to, double t);

// The colour tokens every window shares.
namespace VelmoColor {

constexpr DynamicColor dynamic(std::uint32_t light, std::uint32_t dark) {
    return DynamicColor{light, dark};
}

inline constexpr DynamicColor background = dynamic(0xFAFBFC, 0x15181C);
inline constexpr DynamicColor surface = dynamic(0xFFFFFF, 0x1D2126);
inline constexpr DynamicColor surfaceSecondary = dynamic(0xF1F4F6, 0x252A31);
inline constexpr DynamicColor accent = dynamic(0x0891B2, 0x22B8D4);
inline constexpr DynamicColor graphite = dynamic(0x374151, 0x9AA4B2);
inline constexpr DynamicColor accentSubtle = dynamic(0xE5F5F9, 0x143A44);
inline constexpr DynamicColor textPrimary = dynamic(0x191C1F, 0xE9ECEF);
inline constexpr DynamicColor textSecondary = dynamic(0x697077, 0x9BA3AA);
inline constexpr DynamicColor textTertiary = dynamic(0x9BA3AA, 0x6B7280);
inline constexpr DynamicColor border = dynamic(0xE4E8EB, 0x2E343B);
inline constexpr DynamicColor success = dynamic(0x2FA36B, 0x43BD83);
inline constexpr DynamicColor warning = dynamic(0xD9822B, 0xE59A4D);
inline constexpr DynamicColor danger = dynamic(0xD64545, 0xE36363);
// The requests chart: the accent itself, so the two can never differ.
inline constexpr const DynamicColor& chartRequests = accent;

// The provider's own hue; `custom` has the graphite token.
DynamicColor providerHue(core::ProviderID provider);

}  // namespace VelmoColor

}  // namespace velmo::ui
