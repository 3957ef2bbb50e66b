#include "ui/components/CapabilityBadge.h"
#include "ui/components/ElidedComboBox.h"
#include "ui/components/ElidedText.h"
#include "ui/components/EmptyState.h"
#include "ui/components/ProviderBadge.h"
#include "ui/components/RichTextLabel.h"
#include "ui/components/RouterVGlyph.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/StatTile.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/VelmoCard.h"
#include "ui/components/VelmoHairline.h"
#include "ui/theme/Theme.h"
#include "ui/theme/VelmoFont.h"

#include "ui/support/GuiEnvironment.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace velmo::ui;
using velmo::core::ProviderID;
using velmo::core::ThemeMode;
using velmo::test::pixel;
using velmo::test::render;

namespace {

class NoDesktop : public ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

// A window-coloured parent that paints the background token, as every screen does.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), VelmoColor::background.resolve());
    }
};

QRgb rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Each component's tests start in the light appearance, with no desktop preference.
class ThemedComponentTest : public ::testing::Test {
protected:
    Theme m_theme{nullptr, std::make_unique<NoDesktop>()};
    void SetUp() override { m_theme.setMode(ThemeMode::light); }
    void TearDown() override { m_theme.setMode(ThemeMode::light); }
};
using CapabilityBadgeTest = ThemedComponentTest;
using ProviderBadgeTest = ThemedComponentTest;
using RouterVGlyphTest = ThemedComponentTest;
using SectionHeaderTest = ThemedComponentTest;
using StatTileTest = ThemedComponentTest;
using SwitchToggleTest = ThemedComponentTest;
using VelmoCardTest = ThemedComponentTest;
using VelmoHairlineTest = ThemedComponentTest;

}  // namespace

TEST_F(StatTileTest, UpperCasesItsLabelAndShowsOptionalLines) {
    StatTile tile(QStringLiteral("Requests today"), QStringLiteral("1,204"), std::nullopt,
                  VelmoColor::textPrimary);
    EXPECT_EQ(tile.label(), "REQUESTS TODAY");
    EXPECT_EQ(tile.value(), "1,204");
    EXPECT_EQ(tile.footnote(), std::nullopt);
    EXPECT_GE(tile.minimumWidth(), StatTile::kMinimumWidth);
    tile.setFootnote(QStringLiteral("since midnight"));
    EXPECT_EQ(tile.footnote(), "since midnight");
}

// The tile sits on the card surface: its fill is the surface colour of the appearance, and the card
// casts a faint shadow below its bottom edge.
TEST_F(VelmoCardTest, SurfaceFollowsTheAppearance) {
    Backdrop backdrop;
    backdrop.resize(300, 200);
    auto* tile = new StatTile(QStringLiteral("Cost"), QStringLiteral("$0.70"), std::nullopt,
                              VelmoColor::textPrimary, &backdrop);
    tile->setGeometry(40, 40, 200, 100);
    backdrop.show();
    const QPointF inside(tile->geometry().right() - 20, tile->geometry().center().y());
    const QPointF below(tile->geometry().center().x(), tile->geometry().bottom() + 3);

    QImage light = render(backdrop);
    EXPECT_EQ(rgb(pixel(light, inside)), 0xFFFFFFu);
    const QColor shadow = pixel(light, below);
    EXPECT_LT(shadow.red(), 0xFA) << "no shadow under the card";
    EXPECT_EQ(rgb(pixel(light, {5, 5})), 0xFAFBFCu);

    m_theme.setMode(ThemeMode::dark);
    QImage dark = render(backdrop);
    EXPECT_EQ(rgb(pixel(dark, inside)), 0x1D2126u);
    EXPECT_EQ(rgb(pixel(dark, {5, 5})), 0x15181Cu);
}

// A switch's track: the control-track colour while off (readable on a white card, where the
// border colour vanishes), the accent while on, in both appearances.
TEST_F(SwitchToggleTest, TrackShowsOnCardsInBothAppearances) {
    SwitchToggle toggle;
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        m_theme.setMode(mode);
        const Appearance a = m_theme.appearance();
        const double mid = toggle.height() / 2.0;
        toggle.setChecked(false);  // knob on the left: sample the right end
        EXPECT_EQ(rgb(pixel(render(toggle, 2.0), {toggle.width() - 5.0, mid})),
                  rgb(VelmoColor::controlTrack.resolve(a)));
        toggle.setChecked(true);
        EXPECT_EQ(rgb(pixel(render(toggle, 2.0), {5.0, mid})), rgb(VelmoColor::accent.resolve(a)));
    }
}

// The keyboard's focus shows plainly on every fill, in both appearances: on a switch that is on
// (its ring lay on the accent track, accent on accent), on the default button (the same), and on
// the link in focus of a text.
TEST_F(SwitchToggleTest, FocusShowsOnAccentFillsAsElsewhere) {
    Backdrop window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&window);
    auto* on = new SwitchToggle(&window);
    on->setChecked(true);
    auto* off = new SwitchToggle(&window);
    auto* button = new QPushButton(QStringLiteral("Done"), &window);
    button->setDefault(true);
    auto* text = new RichTextLabel(QStringLiteral("See [the guide](https://example.com/guide) first."),
                                   QFont(), 0, VelmoColor::textPrimary, &window);
    for (QWidget* w : std::initializer_list<QWidget*>{on, off, button, text}) column->addWidget(w);
    window.resize(240, 160);
    window.show();
    QApplication::setActiveWindow(&window);
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    const struct {
        const char* what;
        QWidget* widget;
        // Visibly changed pixels: a two-pixel ring round the track (a ring drawn on its edge left a
        // fringe of about 110), a line round the button, the link's box.
        int least;
    } cases[] = {{"switch on", on, 150},
                 {"switch off", off, 150},
                 {"default button", button, 150},
                 {"link", text, 100}};
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        m_theme.setMode(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == ThemeMode::dark ? ", dark" : ", light"));
            const QRect around = c.widget->geometry().adjusted(-4, -4, 4, 4);
            c.widget->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(c.widget->hasFocus());
            const QImage focused = window.grab(around).toImage();
            c.widget->clearFocus();
            EXPECT_GE(velmo::test::visiblyChangedPixels(window.grab(around).toImage(), focused), c.least);
        }
    }
}

TEST_F(VelmoCardTest, BorderIsDrawnInsideTheEdge) {
    QWidget plain;
    plain.resize(120, 80);
    velmoCard(&plain);
    const QImage image = render(plain, 2.0);
    // Middle of the top edge: the border's device pixel is the first row, the fill under it.
    EXPECT_EQ(rgb(pixel(image, {60, 0})), 0xE4E8EBu);
    EXPECT_EQ(rgb(pixel(image, {60, 2})), 0xFFFFFFu);
    // The continuous corner leaves the very corner empty.
    EXPECT_EQ(pixel(image, {0.5, 0.5}).alpha(), 0);
}

TEST_F(VelmoHairlineTest, SpansItsContainerInTheBorderColour) {
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* line = new VelmoHairline(&container);
    layout->addWidget(line);
    container.resize(300, 1);
    container.show();
    EXPECT_EQ(line->width(), 300);
    EXPECT_EQ(line->height(), 1);
    const QImage twice = render(*line, 2.0);  // half a logical pixel: exactly one device row
    EXPECT_EQ(rgb(pixel(twice, {150, 0})), 0xE4E8EBu);
    EXPECT_EQ(pixel(twice, {150, 0.5}).alpha(), 0);
    m_theme.setMode(ThemeMode::dark);
    EXPECT_EQ(rgb(pixel(render(*line, 2.0), {299, 0})), 0x2E343Bu);
}

TEST_F(ProviderBadgeTest, UsesTheProviderHueAndName) {
    ProviderBadge custom(ProviderID::custom);
    EXPECT_EQ(custom.text(), "Custom");
    custom.resize(custom.sizeHint());
    EXPECT_EQ(rgb(pixel(render(custom, 2.0), {3, custom.height() / 2.0})), 0x374151u);
    ProviderBadge gemini(ProviderID::gemini);
    EXPECT_EQ(gemini.text(), "Google Gemini");
    gemini.resize(gemini.sizeHint());
    m_theme.setMode(ThemeMode::dark);
    EXPECT_EQ(rgb(pixel(render(gemini, 2.0), {3, gemini.height() / 2.0})), 0x6BA1F7u);
}

TEST_F(CapabilityBadgeTest, TintsItsCapsule) {
    CapabilityBadge badge(QStringLiteral("Vision"), VelmoColor::accent);
    badge.resize(badge.sizeHint());
    QImage image(badge.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // 12 % of the accent (0x0E7490) over white, at the capsule's left end beside the text.
    const QColor expected(qRound(255 * 0.88 + 0x0E * 0.12), qRound(255 * 0.88 + 0x74 * 0.12),
                          qRound(255 * 0.88 + 0x90 * 0.12));
    const QColor sampled = pixel(image, {4, badge.height() / 2.0});
    EXPECT_TRUE(near(sampled, expected))
        << sampled.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_GT(badge.width(), 12);
}

TEST_F(SectionHeaderTest, AndEmptyStateShowOnlyWhatTheyAreGiven) {
    SectionHeader bare(QStringLiteral("Models"), std::nullopt);
    EXPECT_EQ(bare.title(), "Models");
    EXPECT_EQ(bare.subtitle(), std::nullopt);
    SectionHeader full(QStringLiteral("Keys"), QStringLiteral("Provider keys stay in the vault."));
    EXPECT_EQ(full.subtitle(), "Provider keys stay in the vault.");

    EmptyState empty(QStringLiteral("book"), QStringLiteral("API reference unavailable"),
                     QStringLiteral("docs/API.md was not found in the app bundle."));
    EXPECT_EQ(empty.systemImage(), "book");
    EXPECT_EQ(empty.title(), "API reference unavailable");
    EXPECT_EQ(empty.message(), "docs/API.md was not found in the app bundle.");
}

TEST_F(RouterVGlyphTest, LeavesRoomForItsDot) {
    RouterVGlyph glyph(20);
    const QSizeF letter = RouterVGlyph::letterSize(20);
    EXPECT_GE(glyph.sizeHint().width(), letter.width() + 0.18 * 20);
    glyph.resize(glyph.sizeHint());
    // The accent dot's centre: 0.14 × size in from the letter's right edge, moved 0.18 × size right,
    // 0.14 × size above the letter box's bottom.
    const QImage image = render(glyph, 2.0);
    const double top = (glyph.height() - letter.height()) / 2.0;
    const QPointF dot(letter.width() - 0.14 * 20 + 0.18 * 20, top + letter.height() - 0.14 * 20);
    EXPECT_EQ(rgb(pixel(image, dot)), 0x0E7490u);
}

// In every width, a text shortened in the middle keeps as many characters as fit, the first half
// one more when their count is odd, never a character cut in two (an emoji is two UTF-16 units);
// whole, it has no tooltip, shortened, the whole text is its tooltip.
TEST(ElidedTextTest, KeepsAsManyCharactersAsFit) {
    const QFont font = VelmoFont::monospaced(12);
    const QFontMetricsF metrics(font);
    for (const QString& text : {QStringLiteral("together/deepseek-ai/DeepSeek-V4-Pro"),
                                QStringLiteral("fast-\U0001F680-alias-\U0001F680\U0001F680-end")}) {
        const double whole = metrics.horizontalAdvance(text);
        for (double width = metrics.horizontalAdvance(QStringLiteral("\u2026")); width < whole + 4;
             width += 1.5) {
            SCOPED_TRACE(testing::Message() << text.toStdString() << " in " << width);
            const ElidedText fitted(text, font, width, Qt::ElideMiddle);
            EXPECT_LE(fitted.shownWidth(), width);
            if (!fitted.isShortened()) {
                EXPECT_GE(width, whole);
                EXPECT_EQ(fitted.toolTip(), "");
                continue;
            }
            EXPECT_EQ(fitted.toolTip(), text);
            const QStringList halves = fitted.shown().split(u'\u2026');
            ASSERT_EQ(halves.size(), 2);
            EXPECT_TRUE(text.startsWith(halves[0]) && text.endsWith(halves[1]));
            EXPECT_FALSE(halves[0].endsWith(QChar::fromUcs2(0xD83D)) ||
                         halves[1].startsWith(QChar::fromUcs2(0xDE80)));
            // One character more, on the side whose turn it is, does not fit.
            const qsizetype left = halves[0].toUcs4().size();
            const qsizetype right = halves[1].toUcs4().size();
            EXPECT_TRUE(left == right || left == right + 1) << fitted.shown().toStdString();
            const QList<uint> scalars = text.toUcs4();
            const QList<uint> longer =
                left == right
                    ? scalars.mid(0, left + 1) + QList<uint>{0x2026} + scalars.mid(scalars.size() - right)
                    : scalars.mid(0, left) + QList<uint>{0x2026} + scalars.mid(scalars.size() - right - 1);
            EXPECT_GT(metrics.horizontalAdvance(
                          QString::fromUcs4(reinterpret_cast<const char32_t*>(longer.data()), longer.size())),
                      width);
        }
    }
}

// A long choice is shortened in the middle where it shows, whole in the tooltip and in what a
// screen reader reads; a choice that fits shows whole, with no tooltip.
TEST(ElidedComboBoxTest, ShortensALongChoiceInTheMiddle) {
    ElidedComboBox picker(Qt::ElideMiddle);
    const QString longID = QStringLiteral("deepinfra/meta-llama/Llama-4-Maverick-17B-128E-Instruct-FP8");
    picker.addItem(QStringLiteral("a/b"));
    picker.addItem(longID);
    picker.setFixedWidth(160);
    picker.show();
    const auto toolTip = [&] {
        const QPoint at = picker.rect().center();
        QHelpEvent help(QEvent::ToolTip, at, picker.mapToGlobal(at));
        QCoreApplication::sendEvent(&picker, &help);
        return QToolTip::text();
    };
    EXPECT_EQ(picker.shownText(), "a/b");
    EXPECT_NE(toolTip(), "a/b");  // shows whole: no tooltip

    picker.setCurrentIndex(1);
    const QString shown = picker.shownText();
    ASSERT_TRUE(shown.contains(u'\u2026')) << shown.toStdString();
    const auto halves = shown.split(u'\u2026');
    EXPECT_TRUE(longID.startsWith(halves.front()) && !halves.front().isEmpty());
    EXPECT_TRUE(longID.endsWith(halves.back()) && !halves.back().isEmpty());
    EXPECT_EQ(picker.currentText(), longID);
    EXPECT_EQ(toolTip(), longID);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&picker);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Value), longID);
    QToolTip::hideText();
}

// A drop-down reads its label as its name and its choice as its text and as the one selected item
// of its list, after every way the choice changes or the list opens and closes. While the list is
// open, the item highlighted is the selected one.
TEST(ComboBoxAccessibleTest, ReadsItsLabelAndItsChoiceThroughEveryChange) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Bind:"), &window);
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("Localhost only"), QStringLiteral("LAN"), QStringLiteral("Both")});
    label->setBuddy(combo);
    column->addWidget(label);
    column->addWidget(combo);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    combo->setFocus();
    const auto reads = [combo](const QString& choice) {
        const velmo::test::ComboReading read = velmo::test::readCombo(*combo);
        EXPECT_EQ(read.name.toStdString(), "Bind");
        EXPECT_EQ(read.text.toStdString(), choice.toStdString());
        EXPECT_EQ(read.selected.join(u'|').toStdString(), choice.toStdString());
    };
    const auto closeList = [combo] {
        combo->hidePopup();
        velmo::test::spinUntil([combo] { return !combo->view()->isVisible(); });
        QCoreApplication::processEvents();
    };
    reads(QStringLiteral("Localhost only"));

    const struct {
        const char* what;
        std::function<void()> change;
        const char* choice;
    } cases[] = {
        {"an arrow key on the closed list", [&] { QTest::keyClick(combo, Qt::Key_Down); }, "LAN"},
        {"set with the signals blocked",
         [&] {
             const QSignalBlocker blocker(combo);
             combo->setCurrentIndex(2);
         },
         "Both"},
        {"another item highlighted in the open list, then the list closed",
         [&] {
             combo->showPopup();
             QTest::keyClick(combo->view(), Qt::Key_Up);
             EXPECT_EQ(velmo::test::readCombo(*combo).selected.join(u'|').toStdString(), "LAN");
             closeList();
         },
         "Both"},
        {"chosen in the open list with Return",
         [&] {
             combo->showPopup();
             QTest::keyClick(combo->view(), Qt::Key_Home);
             QTest::keyClick(combo->view(), Qt::Key_Return);
             closeList();
         },
         "Localhost only"},
        {"every item removed", [&] { combo->clear(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        reads(QString::fromUtf8(c.choice));
        // No item of the closed list is read as focused (it kept the one last highlighted).
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(combo)->child(0);
        for (int i = 0; i < list->childCount(); ++i) EXPECT_FALSE(list->child(i)->state().focused) << i;
    }

    // The text's characters lie where the choice shows, and are found there.
    combo->addItem(QStringLiteral("Localhost only"));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(combo)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(5, 9), "host");
    EXPECT_EQ(text->selectionCount(), 0);
    const QRect first = text->characterRect(0);
    const QRect fifth = text->characterRect(5);
    EXPECT_TRUE(QRect(combo->mapToGlobal(QPoint(0, 0)), combo->size()).contains(first));
    EXPECT_GT(fifth.left(), first.right() - 1);
    EXPECT_EQ(text->offsetAtPoint(fifth.center()), 5);
    EXPECT_EQ(text->characterRect(14), QRect());
}
