#include "ui/theme/Theme.h"
#include "ui/theme/VelmoStyle.h"

#include "ui/support/GuiEnvironment.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>

#include <gtest/gtest.h>

using namespace velmo::ui;
using velmo::core::ThemeMode;
using velmo::test::pixel;
using velmo::test::render;

namespace {

class NoDesktop : public ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

QRgb rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

}  // namespace

// Plain Qt controls take their fills from the tokens of the current appearance.
TEST(VelmoStyle, PlainControlsAreFilledFromTheTokens) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    theme.setMode(ThemeMode::light);
    ASSERT_TRUE(qobject_cast<VelmoStyle*>(QApplication::style()));

    QPushButton primary(QStringLiteral("Export config…"));
    primary.setDefault(true);
    primary.resize(primary.sizeHint());
    QPushButton plain(QStringLiteral("Import config…"));
    plain.resize(plain.sizeHint());
    QLineEdit field;
    field.resize(200, field.sizeHint().height());
    EXPECT_GE(plain.height(), 28);
    EXPECT_GE(field.height(), 28);

    // Just inside the left edge, half-way down: fill, not outline or text.
    auto fillOf = [](QWidget& w) { return rgb(pixel(render(w, 2.0), {4, w.height() / 2.0})); };
    EXPECT_EQ(fillOf(primary), 0x0E7490u);
    EXPECT_EQ(fillOf(plain), 0xFFFFFFu);
    EXPECT_EQ(fillOf(field), 0xFFFFFFu);
    theme.setMode(ThemeMode::dark);
    EXPECT_EQ(fillOf(primary), 0x22B8D4u);
    EXPECT_EQ(fillOf(plain), 0x252A31u);
    EXPECT_EQ(fillOf(field), 0x1D2126u);
    theme.setMode(ThemeMode::light);
}

// In the dark, the slider's groove is drawn in the control-track colour (not a shade of the pane)
// and the selected tab sits on the accent's tint while the others stay flat.
TEST(VelmoStyle, SliderGrooveAndSelectedTabStandOut) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    theme.setMode(ThemeMode::dark);

    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 8);
    slider.setValue(0);
    slider.setTickPosition(QSlider::TicksBelow);
    slider.resize(200, slider.sizeHint().height());
    const QImage groove = render(slider, 2.0);
    const auto columnHas = [&](double x, QRgb colour) {
        for (double y = 0.25; y < slider.height(); y += 0.5)
            if (rgb(pixel(groove, {x, y})) == colour) return true;
        return false;
    };
    EXPECT_TRUE(columnHas(150, 0x7A8290u));  // the groove past the handle
    EXPECT_FALSE(columnHas(150, 0x22B8D4u));
    slider.setValue(8);
    const QImage full = render(slider, 2.0);
    bool accent = false;
    for (double y = 0.25; y < slider.height(); y += 0.5)
        accent = accent || rgb(pixel(full, {150, y})) == 0x22B8D4u;
    EXPECT_TRUE(accent);  // the part before the handle

    QTabBar tabs;
    tabs.addTab(QStringLiteral("General"));
    tabs.addTab(QStringLiteral("Appearance"));
    tabs.setCurrentIndex(0);
    tabs.resize(tabs.sizeHint());
    const QImage image = render(tabs, 2.0);
    const QRect selected = tabs.tabRect(0);
    const QRect other = tabs.tabRect(1);
    EXPECT_EQ(rgb(pixel(image, {selected.left() + 5.0, selected.center().y() + 0.0})), 0x143A44u);
    EXPECT_NE(rgb(pixel(image, {other.left() + 5.0, other.center().y() + 0.0})), 0x143A44u);
    theme.setMode(ThemeMode::light);
}
