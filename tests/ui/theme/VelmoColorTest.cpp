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

#include <string>
#include <vector>

using namespace velmo::ui;
using velmo::core::ProviderID;
using velmo::core::ThemeMode;

namespace {

struct Row {
    const char* name;
    const DynamicColor& token;
    QRgb light;
    QRgb dark;
};

const Row kTokens[] = {
    {"background", VelmoColor::background, 0xFAFBFC, 0x15181C},
    {"surface", VelmoColor::surface, 0xFFFFFF, 0x1D2126},
    {"surfaceSecondary", VelmoColor::surfaceSecondary, 0xF1F4F6, 0x252A31},
    {"accent", VelmoColor::accent, 0x0E7490, 0x22B8D4},
    {"graphite", VelmoColor::graphite, 0x374151, 0x9AA4B2},
    {"accentSubtle", VelmoColor::accentSubtle, 0xE5F5F9, 0x143A44},
    {"textPrimary", VelmoColor::textPrimary, 0x191C1F, 0xE9ECEF},
    {"textSecondary", VelmoColor::textSecondary, 0x545B62, 0xB8BFC6},
    {"textTertiary", VelmoColor::textTertiary, 0x686F76, 0x9BA3AA},
    {"border", VelmoColor::border, 0xE4E8EB, 0x2E343B},
    {"success", VelmoColor::success, 0x247C51, 0x43BD83},
    {"warning", VelmoColor::warning, 0x9E5F1F, 0xE59A4D},
    {"danger", VelmoColor::danger, 0xC53F3F, 0xE87F7F},
    {"chartRequests", VelmoColor::chartRequests, 0x0E7490, 0x22B8D4},
    {"controlTrack", VelmoColor::controlTrack, 0x838B93, 0x7A8290},
};

QRgb rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

// A widget that fills itself with one token, resolved when it paints.
class Swatch : public QWidget {
public:
    explicit Swatch(const DynamicColor& token) : m_token(token) { resize(40, 20); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_token.resolve()); }

private:
    const DynamicColor& m_token;
};

class NoDesktop : public ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

}  // namespace

TEST(VelmoColor, EachTokenResolvesToItsPairAndIsOpaque) {
    for (const Row& row : kTokens) {
        EXPECT_EQ(rgb(row.token.resolve(Appearance::light)), row.light) << row.name;
        EXPECT_EQ(rgb(row.token.resolve(Appearance::dark)), row.dark) << row.name;
        EXPECT_EQ(row.token.resolve(Appearance::dark).alpha(), 255) << row.name;
    }
    EXPECT_EQ(VelmoColor::surface.resolve(Appearance::light), QColor(Qt::white));
    EXPECT_EQ(&VelmoColor::chartRequests, &VelmoColor::accent);
}

TEST(VelmoColor, ProviderHues) {
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::xai).resolve(Appearance::light)), 0x30343Bu);
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::xai).resolve(Appearance::dark)), 0xAAB2BDu);
    EXPECT_EQ(VelmoColor::providerHue(ProviderID::custom), VelmoColor::graphite);
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::openai).resolve(Appearance::dark)), 0x2CBF9Bu);
    EXPECT_EQ(rgb(VelmoColor::providerHue(ProviderID::cerebras).resolve(Appearance::light)), 0xB0491Fu);
}

// The same widget paints the light value, then the dark one once the theme switches: tokens
// resolve when drawn, nothing is rebuilt.
TEST(VelmoColor, PaintedFillFollowsTheTheme) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    theme.setMode(ThemeMode::light);
    Swatch swatch(VelmoColor::background);
    EXPECT_EQ(rgb(velmo::test::pixel(velmo::test::render(swatch), {20, 10})), 0xFAFBFCu);
    theme.setMode(ThemeMode::dark);
    EXPECT_EQ(rgb(velmo::test::pixel(velmo::test::render(swatch), {20, 10})), 0x15181Cu);
    EXPECT_EQ(rgb(velmo::test::pixel(velmo::test::render(swatch, 2.0), {20, 10})), 0x15181Cu);
    theme.setMode(ThemeMode::light);
}

TEST(VelmoColor, ApplicationPaletteComesFromTheTokens) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    theme.setMode(ThemeMode::dark);
    const QPalette p = QApplication::palette();
    EXPECT_EQ(rgb(p.color(QPalette::Window)), 0x15181Cu);
    EXPECT_EQ(rgb(p.color(QPalette::Base)), 0x1D2126u);
    EXPECT_EQ(rgb(p.color(QPalette::Text)), 0xE9ECEFu);
    EXPECT_EQ(rgb(p.color(QPalette::Highlight)), 0x22B8D4u);
    // The bright dark-mode accent takes the near-black, not white, for text on it.
    EXPECT_EQ(rgb(p.color(QPalette::HighlightedText)), 0x15181Cu);
    EXPECT_TRUE(qobject_cast<VelmoStyle*>(QApplication::style()));
    theme.setMode(ThemeMode::light);
    EXPECT_EQ(rgb(QApplication::palette().color(QPalette::Window)), 0xFAFBFCu);
}

// Every pair of a text (or control) colour and the background it is drawn on, in both appearances
// and under every accent: 4.5:1 for text, 3:1 for a control's track or edge (WCAG AA).
TEST(VelmoColor, TextAndControlsMeetAAContrast) {
    const DynamicColor& background = VelmoColor::background;
    const DynamicColor& surface = VelmoColor::surface;
    const DynamicColor& raised = VelmoColor::surfaceSecondary;
    const DynamicColor& tint = VelmoColor::accentSubtle;
    struct Pair {
        const char* what;
        const DynamicColor& text;
        std::vector<const DynamicColor*> backgrounds;
        double minimum;
    };
    const Pair pairs[] = {
        // Body text, captions and hints on windows, cards, code boxes and selected rows.
        {"textPrimary", VelmoColor::textPrimary, {&background, &surface, &raised, &tint}, 4.5},
        {"textSecondary", VelmoColor::textSecondary, {&background, &surface, &raised, &tint}, 4.5},
        {"textTertiary", VelmoColor::textTertiary, {&background, &surface, &raised, &tint}, 4.5},
        // Links, the selected sidebar row, status texts and the token banner's warning.
        {"accent", VelmoColor::accent, {&background, &surface, &raised, &tint}, 4.5},
        {"success", VelmoColor::success, {&background, &surface, &raised}, 4.5},
        {"warning", VelmoColor::warning, {&background, &surface, &raised, &tint}, 4.5},
        {"danger", VelmoColor::danger, {&background, &surface, &raised}, 4.5},
        // Off switches, slider grooves and ticks on cards and panes.
        {"controlTrack", VelmoColor::controlTrack, {&background, &surface, &raised}, 3.0},
        // Scroll bar handles on their track, at rest and under the pointer.
        {"scrollBarHandle", VelmoColor::scrollBarHandle, {&VelmoColor::scrollBarTrack}, 3.0},
        {"scrollBarHandleActive", VelmoColor::scrollBarHandleActive, {&VelmoColor::scrollBarTrack}, 3.0},
    };
    for (const velmo::core::AccentChoice accent : velmo::core::kAllAccentChoices) {
        CurrentAppearance::instance().setAccent(accent);
        const std::string choice(velmo::core::rawValue(accent));
        for (const Appearance a : {Appearance::light, Appearance::dark}) {
            const char* scheme = a == Appearance::light ? "light" : "dark";
            for (const Pair& pair : pairs)
                for (const DynamicColor* back : pair.backgrounds)
                    EXPECT_GE(contrastRatio(pair.text.resolve(a), back->resolve(a)), pair.minimum)
                        << pair.what << " on " << back->resolve(a).name().toStdString() << ", " << scheme
                        << ", " << choice;
            // Text and symbols on solid fills: the Start button and numbered discs (accent), the
            // Stop button (graphite), the default push button and highlighted rows.
            for (const DynamicColor* fill : {&VelmoColor::accent, &VelmoColor::graphite}) {
                const QColor c = fill->resolve(a);
                EXPECT_GE(contrastRatio(VelmoColor::textOn(c), c), 4.5)
                    << "text on " << c.name().toStdString() << ", " << scheme << ", " << choice;
            }
        }
    }
    CurrentAppearance::instance().setAccent(velmo::core::AccentChoice::cyan);
}

TEST(VelmoColor, ContrastRatioAndTextOnFills) {
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(QColor(0x777777), QColor(0x777777)), 1.0);
    EXPECT_NEAR(contrastRatio(QColor(0x767676), Qt::white), 4.54, 0.01);
    EXPECT_EQ(VelmoColor::textOn(QColor(0x0E7490)), QColor(Qt::white));
    EXPECT_EQ(rgb(VelmoColor::textOn(QColor(0x22B8D4))), 0x15181Cu);
}

// The accent tokens resolve to the user's accent in both appearances; the tint goes with it, and
// a copy of the token made before the choice follows it too.
TEST(VelmoColor, AccentFollowsTheChosenAccent) {
    const DynamicColor copy = VelmoColor::accent;
    for (const velmo::core::AccentChoice accent : velmo::core::kAllAccentChoices) {
        CurrentAppearance::instance().setAccent(accent);
        for (const Appearance a : {Appearance::light, Appearance::dark}) {
            EXPECT_EQ(VelmoColor::accent.resolve(a), VelmoColor::accentColor(accent).resolve(a));
            EXPECT_EQ(VelmoColor::chartRequests.resolve(a), VelmoColor::accentColor(accent).resolve(a));
            EXPECT_EQ(copy.resolve(a), VelmoColor::accentColor(accent).resolve(a));
            EXPECT_EQ(VelmoColor::accentSubtle.resolve(a), VelmoColor::accentSubtleColor(accent).resolve(a));
        }
    }
    CurrentAppearance::instance().setAccent(velmo::core::AccentChoice::copper);
    EXPECT_EQ(rgb(VelmoColor::accent.resolve(Appearance::light)), 0xA5521Fu);
    EXPECT_EQ(rgb(VelmoColor::accent.resolve(Appearance::dark)), 0xE0915Au);
    CurrentAppearance::instance().setAccent(velmo::core::AccentChoice::graphite);
    EXPECT_EQ(VelmoColor::accent.resolve(Appearance::dark), VelmoColor::graphite.resolve(Appearance::dark));
    CurrentAppearance::instance().setAccent(velmo::core::AccentChoice::cyan);
}
