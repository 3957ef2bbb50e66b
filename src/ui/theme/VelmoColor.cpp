/*
 * Resolves colour tokens to QColors and does the colour arithmetic around them. A DynamicColor
 * picks its light or dark 0xRRGGBB by appearance. Accent-role tokens instead look up the user's
 * accent in CurrentAppearance and resolve the pair that accentColor or accentSubtleColor returns
 * for it. textOn compares WCAG contrast ratios to pick white or near-black ink for a fill.
 */
#include "ui/theme/VelmoColor.h"

#include <algorithm>
#include <cmath>

namespace velmo::ui {

namespace {

// Relative luminance of an sRGB colour (WCAG).
double luminance(const QColor& c) {
    // The sRGB transfer curve turns a 0...1 channel into linear light: a straight segment near
    // black, a 2.4 power above it.
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 offsets keep the ratio finite for black. Black on white gives 1.05 / 0.05 = 21, and
    // two colours of equal luminance give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor DynamicColor::resolve(Appearance appearance) const {
    switch (role) {
        case AccentRole::none:
            break;
        case AccentRole::accent:
            // The accent is looked up at every resolve, so a copied token follows a later accent
            // change. The pair returned has role none, so this does not recurse.
            return VelmoColor::accentColor(CurrentAppearance::instance().accent()).resolve(appearance);
        case AccentRole::accentSubtle:
            return VelmoColor::accentSubtleColor(CurrentAppearance::instance().accent()).resolve(appearance);
    }
    // Unpacks the channels from the chosen value: 0x15181C gives red 0x15 (21), green 0x18 (24)
    // and blue 0x1C (28), always opaque.
    const std::uint32_t rgb = appearance == Appearance::dark ? dark : light;
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

QColor DynamicColor::withOpacity(double opacity) const {
    // Resolves under the current appearance. The alpha is replaced, not multiplied, and clamped:
    // an opacity of 1.5 gives fully opaque.
    QColor c = resolve();
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// With black to white and t = 0.5, every channel becomes 0.5 (mid grey). Alpha moves the same way,
// so mixing toward a transparent colour also fades.
QColor mixColors(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

namespace VelmoColor {

DynamicColor providerHue(core::ProviderID provider) {
    using core::ProviderID;
    // Each provider has its own light and dark pair. custom, and any value not named in the
    // switch, fall back to the graphite token.
    switch (provider) {
        case ProviderID::openai:
            return dynamic(0x10A37F, 0x2CBF9B);
        case ProviderID::anthropic:
            return dynamic(0xC96F4A, 0xD98A66);
        case ProviderID::xai:
            return dynamic(0x30343B, 0xAAB2BD);
        case ProviderID::mistral:
            return dynamic(0xE8722E, 0xF08A4D);
        case ProviderID::gemini:
            return dynamic(0x4285F4, 0x6BA1F7);
        case ProviderID::qwen:
            return dynamic(0x7B4DE0, 0x9670E8);
        case ProviderID::deepseek:
            return dynamic(0x4D6BFE, 0x7189FE);
        case ProviderID::kimi:
            return dynamic(0x1F7A67, 0x359984);
        case ProviderID::perplexity:
            return dynamic(0x20808D, 0x3D9AA7);
        case ProviderID::together:
            return dynamic(0x2E62D9, 0x5581E3);
        case ProviderID::deepinfra:
            return dynamic(0x5B8DEF, 0x7BA4F3);
        case ProviderID::cerebras:
            return dynamic(0xB0491F, 0xC66A42);
        case ProviderID::custom:
            return graphite;
    }
    return graphite;
}

// The light values are deep enough for white text on them and for text of their own on the light
// surfaces; the dark values bright enough for text on the dark surfaces (so `textOn` answers the
// near-black for them).
DynamicColor accentColor(core::AccentChoice choice) {
    using core::AccentChoice;
    switch (choice) {
        case AccentChoice::cyan:
            return dynamic(0x0E7490, 0x22B8D4);
        case AccentChoice::graphite:
            return graphite;
        case AccentChoice::sky:
            return dynamic(0x0369A1, 0x38BDF8);
        case AccentChoice::emerald:
            return dynamic(0x047857, 0x34D399);
        case AccentChoice::violet:
            return dynamic(0x6D3FD8, 0xA78BFA);
        case AccentChoice::copper:
            return dynamic(0xA5521F, 0xE0915A);
    }
    // A value not named in the switch resolves like cyan, matching the fallback of
    // accentSubtleColor.
    return dynamic(0x0E7490, 0x22B8D4);
}

DynamicColor accentSubtleColor(core::AccentChoice choice) {
    using core::AccentChoice;
    switch (choice) {
        case AccentChoice::cyan:
            return dynamic(0xE5F5F9, 0x143A44);
        case AccentChoice::graphite:
            return dynamic(0xF2F4F6, 0x2A3038);
        case AccentChoice::sky:
            return dynamic(0xE9F5FC, 0x12324A);
        case AccentChoice::emerald:
            return dynamic(0xE7F7F0, 0x123D31);
        case AccentChoice::violet:
            return dynamic(0xF5F1FE, 0x2E2550);
        case AccentChoice::copper:
            return dynamic(0xFBF3EC, 0x42291A);
    }
    return dynamic(0xE5F5F9, 0x143A44);
}

QColor textOn(const QColor& fill) {
    const QColor white(Qt::white);
    const QColor ink = background.resolve(Appearance::dark);
    // The ink is always the dark background's value, whatever the current appearance. Ties go to
    // white. A white fill gives white a ratio of 1, so the ink wins.
    return contrastRatio(white, fill) >= contrastRatio(ink, fill) ? white : ink;
}

}  // namespace VelmoColor

}  // namespace velmo::ui
