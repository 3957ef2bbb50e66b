#include "ui/theme/Theme.h"
#include "ui/theme/VelmoStyle.h"

#include "ui/support/GuiEnvironment.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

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
    EXPECT_EQ(fillOf(primary), 0x0891B2u);
    EXPECT_EQ(fillOf(plain), 0xFFFFFFu);
    EXPECT_EQ(fillOf(field), 0xFFFFFFu);
    theme.setMode(ThemeMode::dark);
    EXPECT_EQ(fillOf(primary), 0x22B8D4u);
    EXPECT_EQ(fillOf(plain), 0x252A31u);
    EXPECT_EQ(fillOf(field), 0x1D2126u);
    theme.setMode(ThemeMode::light);
}
