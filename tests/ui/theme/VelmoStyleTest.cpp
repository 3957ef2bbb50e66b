#include "ui/components/SwitchToggle.h"
#include "ui/theme/Theme.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoStyle.h"

#include "ui/support/GuiEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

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

// Scroll bars have no arrow buttons: a rounded handle, as long as the page is of the whole, on a
// plain track, at 3:1 or more against it in both appearances and stronger under the pointer; a
// click on the track still pages.
TEST(VelmoStyle, ScrollBarHandleStandsOutOnItsTrack) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    struct Bar : QScrollBar {
        using QScrollBar::initStyleOption;
        using QScrollBar::QScrollBar;
    };
    Bar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setPageStep(20);
    bar.resize(bar.sizeHint().width(), 240);
    QStyleOptionSlider option;
    bar.initStyleOption(&option);
    QStyle* style = bar.style();
    EXPECT_TRUE(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
    EXPECT_TRUE(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
    const QRect handle =
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    EXPECT_EQ(handle, QRect(0, 0, bar.width(), 240 * 20 / 120));

    const double x = bar.width() / 2.0;
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme.setMode(mode);
        const QImage image = render(bar, 2.0);
        const QColor track = pixel(image, {x, 200});
        const QColor knob = pixel(image, {x, handle.center().y() + 0.0});
        EXPECT_EQ(rgb(track), rgb(VelmoColor::scrollBarTrack.resolve()));
        EXPECT_EQ(rgb(knob), rgb(VelmoColor::scrollBarHandle.resolve()));
        EXPECT_GE(contrastRatio(knob, track), 3.0);

        QStyleOptionSlider hovered = option;
        hovered.state |= QStyle::State_MouseOver;
        hovered.activeSubControls = QStyle::SC_ScrollBarSlider;
        QImage active(bar.size() * 2, QImage::Format_ARGB32_Premultiplied);
        active.setDevicePixelRatio(2.0);
        active.fill(Qt::transparent);
        QPainter painter(&active);
        style->drawComplexControl(QStyle::CC_ScrollBar, &hovered, &painter, &bar);
        painter.end();
        const QColor knobActive = pixel(active, {x, handle.center().y() + 0.0});
        EXPECT_EQ(rgb(knobActive), rgb(VelmoColor::scrollBarHandleActive.resolve()));
        EXPECT_GE(contrastRatio(knobActive, track), 3.0);
    }
    theme.setMode(ThemeMode::light);

    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() / 2, 220));
    EXPECT_EQ(bar.value(), 20);
}

// A focused slider's halo is drawn whole: with the ticks below (the font-size slider) or above,
// a clear row of pixels stays between the halo and the slider's edge.
TEST(VelmoStyle, SliderFocusHaloIsNotClipped) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    struct Slider : QSlider {
        using QSlider::initStyleOption;
        using QSlider::QSlider;
    };
    for (const QSlider::TickPosition ticks : {QSlider::TicksBelow, QSlider::TicksAbove, QSlider::NoTicks}) {
        Slider slider(Qt::Horizontal);
        slider.setRange(24, 32);
        slider.setValue(28);
        slider.setTickPosition(ticks);
        slider.resize(380, slider.sizeHint().height());
        QStyleOptionSlider option;
        slider.initStyleOption(&option);
        option.state |= QStyle::State_HasFocus;
        QImage image(slider.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2.0);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        slider.style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, &slider);
        painter.end();
        const QRect handle =
            slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
        const double x = handle.center().x() + 0.5;
        // Down the knob's middle: painted pixels (halo, knob) start and end inside the edges.
        int first = -1;
        int last = -1;
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(static_cast<int>(x * 2), y)) > 0) {
                if (first < 0) first = y;
                last = y;
            }
        EXPECT_GT(first, 0) << ticks;
        if (ticks != QSlider::TicksBelow) {
            EXPECT_LT(last, image.height() - 1) << ticks;
        }
    }
}

// Outside a dialog, Return on a focused button clicks it as Space does, painted buttons (a switch,
// one drawn by hand) included; a check box leaves it to the dialog, and a dialog's default button
// keeps it otherwise (see the Models sheets' test).
TEST(VelmoStyle, ReturnOnAFocusedButtonClicksIt) {
    Theme theme(nullptr, std::make_unique<NoDesktop>());
    QWidget window;
    class Painted final : public QAbstractButton {
    public:
        using QAbstractButton::QAbstractButton;

    protected:
        void paintEvent(QPaintEvent*) override {}
    };
    auto* push = new QPushButton(QStringLiteral("Push"), &window);
    auto* tool = new QToolButton(&window);
    tool->setFocusPolicy(Qt::StrongFocus);
    auto* painted = new Painted(&window);
    auto* toggle = new velmo::ui::SwitchToggle(&window);
    auto* check = new QCheckBox(QStringLiteral("Check"), &window);
    auto* field = new QLineEdit(&window);
    field->move(0, 40);
    window.show();
    int clicks = 0;
    const auto buttons = {static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool),
                          static_cast<QAbstractButton*>(painted), static_cast<QAbstractButton*>(toggle)};
    for (QAbstractButton* button : buttons)
        QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter})
        for (QAbstractButton* button : buttons) {
            const int before = clicks;
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, key);
            EXPECT_TRUE(velmo::test::spinUntil([&] { return clicks == before + 1; }))
                << button->metaObject()->className();
        }
    EXPECT_FALSE(toggle->isChecked());  // switched on and off again
    // A modified Return is not the button's, and a field's Return presses nothing; nor does a
    // check box's.
    const int before = clicks;
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Return);
    QTest::keyClick(push, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(200);
    EXPECT_EQ(clicks, before);
    EXPECT_FALSE(check->isChecked());
}
