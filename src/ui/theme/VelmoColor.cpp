#include "ui/theme/VelmoColor.h"

#include <algorithm>

namespace velmo::ui {

QColor DynamicColor::resolve(Appearance appearance) const {
    const std::uint32_t rgb = appearance == Appearance::dark ? dark : light;
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

QColor DynamicColor::withOpacity(double opacity) const {
    QColor c = resolve();
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QColor mixColors(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

namespace VelmoColor {

DynamicColor providerHue(core::ProviderID provider) {
    using core::ProviderID;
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

}  // namespace VelmoColor

}  // namespace velmo::ui
