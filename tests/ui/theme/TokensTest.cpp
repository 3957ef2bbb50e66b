/*
 * Checks the colour tokens: each resolves to a fixed light and dark value, provider hues have
 * their own pairs, and painted fills and the application palette follow the theme's mode. Tests
 * that build a Theme pair it with NoDesktop, force a mode with setMode, and end by switching back
 * to light so later tests start from the light appearance.
 */
#include "ui/theme/Theme.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoPalette.h"
#include "ui/theme/VelmoStyle.h"

#include "ui/support/GuiEnvironment.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velmo::ui;
using velmo::core::ProviderID;
using velmo::core::ThemeMode;

namespace {

// One token's expected values; the token is held by reference, so each check reads the live token
// rather than a copy.
struct Row {
    const char* name;
    const DynamicColor& token;
    QRgb light;
    QRgb dark;
};

// Values are plain RGB without alpha, compared through rgb(); chartRequests lists the accent's
// pair because it is the same object, as the address check below shows.
const Row kTokens[] = {
    {"background", VelmoColor::background, 0xFAFBFC, 0x15181C},
    {"surface", VelmoColor::surface, 0xFFFFFF, 0x1D2126},
    {"surfaceSecondary", VelmoColor::surfaceSecondary, 0xF1F4F6, 0x252A31},
    {"accent", VelmoColor::accent, 0x0891B2, 0x22B8D4},
    {"graphite", VelmoColor::graphite, 0x374151, 0x9AA4B2},
    {"accentSubtle", VelmoColor::accentSubtle, 0xE5F5F9, 0x143A44},
    {"textPrimary", VelmoColor::textPrimary, 0x191C1F, 0xE9ECEF},
    {"textSecondary", VelmoColor::textSecondary, 0x697077, 0x9BA3AA},
    {"textTertiary", VelmoColor::textTertiary, 0x9BA3AA, 0x6B7280},
    {"border", VelmoColor::border, 0xE4E8EB, 0x2E343B},
    {"success", VelmoColor::success, 0x2FA36B, 0x43BD83},
    {"warning", VelmoColor::warning, 0xD9822B, 0xE59A4D},
    {"danger", VelmoColor::danger, 0xD64545, 0xE36363},
    {"chartRequests", VelmoColor::chartRequests, 0x0891B2, 0x22B8D4},
};

// Drops the alpha byte, e.g. opaque 0xFF0891B2 gives 0x0891B2, so the table's values compare
// directly; opacity is checked on its own.
QRgb rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

// A widget that fills itself with one token, resolved when it paints.
class Swatch : public QWidget {
public:
    explicit Swatch(const DynamicColor& token) : m_token(token) { resize(40, 20); }

protected:
    // resolve() with no appearance reads the current one at paint time, so the next render after a
    // mode switch shows the new colour.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_token.resolve()); }

private:
    // A reference: the token must outlive the swatch, which holds for VelmoColor's tokens.
    const DynamicColor& m_token;
};

// Reports no desktop preference, so only setMode decides the appearance in these tests.
class NoDesktop : public ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

}  // namespace

TEST(Tokens, EachTokenResolvesToItsPairAndIsOpaque) {
    for (const Row& row : kTokens) {
        EXPECT_EQ(rgb(row.token.resolve(Appearance::light)), row.light) << row.name;
        EXPECT_EQ(rgb(row.token.resolve(Appearance::dark)), row.dark) << row.name;
        EXPECT_EQ(row.token.resolve(Appearance::dark).alpha(), 255) << row.name;
    }
    EXPECT_EQ(VelmoColor::surface.resolve(Appearance::light), QColor(Qt::white));
    // Compares addresses: chartRequests names the accent token itself.
    EXPECT_EQ(&VelmoColor::chartRequests, &VelmoColor::accent);
}

TEST(Tokens, ProviderHues) {
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::xai).resolve(Appearance::light)), 0x30343Bu);
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::xai).resolve(Appearance::dark)), 0xAAB2BDu);
    // A custom provider has no hue of its own and takes graphite.
    EXPECT_EQ(VelmoColor::providerHue(ProviderID::custom), VelmoColor::graphite);
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::openai).resolve(Appearance::dark)), 0x2CBF9Bu);
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::cerebras).resolve(Appearance::light)), 0xB0491Fu);
}

// The same widget paints the light value, then the dark one once the theme switches: tokens
// resolve when drawn, nothing is rebuilt.
TEST(Tokens, PaintedFillFollowsTheTheme) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    theme.setMode(ThemeMode::light);
    Swatch swatch(VelmoColor::background);
    EXPECT_EQ(rgb(velmo::test::pixel(velmo::test::render(swatch), {20, 10})), 0xFAFBFCu);
    theme.setMode(ThemeMode::dark);
    EXPECT_EQ(rgb(velmo::test::pixel(velmo::test::render(swatch), {20, 10})), 0x15181Cu);
    // At a device pixel ratio of 2 the point is still in logical coordinates, so it lands on the
    // same fill.
    EXPECT_EQ(rgb(velmo::test::pixel(velmo::test::render(swatch, 2.0), {20, 10})), 0x15181Cu);
    theme.setMode(ThemeMode::light);
}

TEST(Tokens, ApplicationPaletteComesFromTheTokens) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    theme.setMode(ThemeMode::dark);
    const QPalette p = QApplication::palette();
    EXPECT_EQ(rgb(p.color(QPalette::Window)), 0x15181Cu);
    EXPECT_EQ(rgb(p.color(QPalette::Base)), 0x1D2126u);
    EXPECT_EQ(rgb(p.color(QPalette::Text)), 0xE9ECEFu);
    EXPECT_EQ(rgb(p.color(QPalette::Highlight)), 0x22B8D4u);
    // Besides the palette, the theme leaves VelmoStyle installed as the application style.
    EXPECT_TRUE(qobject_cast<VelmoStyle*>(QApplication::style()));
    theme.setMode(ThemeMode::light);
    EXPECT_EQ(rgb(QApplication::palette().color(QPalette::Window)), 0xFAFBFCu);
}
