#include "ui/theme/PortalColorScheme.h"
#include "ui/theme/Theme.h"

#include "app/AppearanceStore.h"
#include "support/TempDir.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/PeerBus.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

using namespace velmo::ui;
using velmo::core::ThemeMode;
using Scheme = ColorSchemeSource::Scheme;

namespace {

// Stands in for the desktop portal: a preference the test sets, and its change signal.
class FakeDesktop : public ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return m_scheme; }
    void set(std::optional<Scheme> scheme) {
        m_scheme = scheme;
        emit colorSchemeChanged();
    }

private:
    std::optional<Scheme> m_scheme;
};

// The size `font` asks for, in logical pixels.
double pixels(const QFont& font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
}

}  // namespace

TEST(Theme, ModeAndDesktopPreferenceGiveTheAppearance) {
    struct Case {
        ThemeMode mode;
        std::optional<Scheme> scheme;
        Appearance expected;
    };
    const Case cases[] = {
        {ThemeMode::system, std::nullopt, Appearance::light},
        {ThemeMode::system, Scheme::noPreference, Appearance::light},
        {ThemeMode::system, Scheme::preferLight, Appearance::light},
        {ThemeMode::system, Scheme::preferDark, Appearance::dark},
        {ThemeMode::light, Scheme::preferDark, Appearance::light},
        {ThemeMode::dark, std::nullopt, Appearance::dark},
        {ThemeMode::dark, Scheme::preferLight, Appearance::dark},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Theme::resolve(c.mode, c.scheme), c.expected)
            << static_cast<int>(c.mode) << " " << (c.scheme ? static_cast<int>(*c.scheme) : -1);
}

TEST(Theme, SystemModeFollowsTheDesktopWhileRunning) {
    auto desktop = std::make_unique<FakeDesktop>();
    FakeDesktop* fake = desktop.get();
    Theme theme(nullptr, std::move(desktop));
    ASSERT_EQ(theme.appearance(), Appearance::light);
    QSignalSpy spy(&theme, &Theme::appearanceChanged);

    fake->set(Scheme::preferDark);
    EXPECT_EQ(theme.appearance(), Appearance::dark);
    EXPECT_EQ(currentAppearance(), Appearance::dark);
    fake->set(Scheme::preferDark);  // no change, no signal
    ASSERT_EQ(spy.count(), 1);

    theme.setMode(ThemeMode::light);  // a forced mode ignores the desktop
    fake->set(Scheme::preferDark);
    EXPECT_EQ(theme.appearance(), Appearance::light);

    theme.setMode(ThemeMode::system);
    EXPECT_EQ(theme.appearance(), Appearance::dark);
    fake->set(std::nullopt);  // the desktop stops answering
    EXPECT_EQ(theme.appearance(), Appearance::light);
    EXPECT_EQ(currentAppearance(), Appearance::light);
}

TEST(Theme, FollowsTheStoredThemeMode) {
    velmo::test::TempDir tmp;
    velmo::app::AppearanceStore store(velmo::core::PersistenceService(tmp.path() / "VelmoRouter"));
    Theme theme(&store, std::make_unique<FakeDesktop>());
    EXPECT_EQ(theme.appearance(), Appearance::light);
    store.setThemeMode(ThemeMode::dark);
    EXPECT_EQ(theme.appearance(), Appearance::dark);
    EXPECT_EQ(currentAppearance(), Appearance::dark);
    store.setThemeMode(ThemeMode::system);
    EXPECT_EQ(theme.appearance(), Appearance::light);
}

// The stored accent and text size take effect at once, on widgets already shown too: the accent
// token and the palette's highlight take the chosen accent in both appearances, and every font
// scales with the size, the base font being the size itself. Going back restores each exactly.
TEST(Theme, FollowsTheStoredAccentAndTextSize) {
    using velmo::core::AccentChoice;
    velmo::test::TempDir tmp;
    velmo::app::AppearanceStore store(velmo::core::PersistenceService(tmp.path() / "VelmoRouter"));
    Theme theme(&store, std::make_unique<FakeDesktop>());
    QLabel ownFont(QStringLiteral("Requests"));
    ownFont.setFont(VelmoFont::system(12.5));
    QPushButton inherited(QStringLiteral("Start"));

    store.setAccent(AccentChoice::copper);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        store.setThemeMode(mode);
        const QColor copper = VelmoColor::accentColor(AccentChoice::copper).resolve(theme.appearance());
        EXPECT_EQ(VelmoColor::accent.resolve(), copper);
        EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), copper);
    }
    EXPECT_EQ(VelmoColor::accent.resolve().rgb() & 0xFFFFFF, 0xE0915Au);

    store.setFontSize(15);
    QCoreApplication::processEvents();  // the application font reaches widgets through posted events
    EXPECT_EQ(QFontInfo(inherited.font()).pixelSize(), 15);
    EXPECT_NEAR(pixels(ownFont.font()), 12.5 * 15 / 13, 0.01);
    EXPECT_EQ(QFontInfo(VelmoFont::system(13)).pixelSize(), 15);
    EXPECT_EQ(QFontInfo(VelmoFont::title()).pixelSize(), 23);
    store.setFontSize(14.5);  // scaled from 15, not from 13 again
    EXPECT_NEAR(pixels(ownFont.font()), 12.5 * 14.5 / 13, 0.01);

    store.setFontSize(13);
    store.setAccent(AccentChoice::cyan);
    store.setThemeMode(ThemeMode::system);
    QCoreApplication::processEvents();
    EXPECT_EQ(QFontInfo(inherited.font()).pixelSize(), 13);
    EXPECT_NEAR(pixels(ownFont.font()), 12.5, 0.01);
    EXPECT_EQ(VelmoColor::accent.resolve().rgb() & 0xFFFFFF, 0x0E7490u);
}

TEST(Theme, PortalValues) {
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant(1u)), Scheme::preferDark);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant(2u)), Scheme::preferLight);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant(0u)), Scheme::noPreference);
    // The older Read method wraps the value in a second variant.
    const QVariant nested =
        QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
    EXPECT_EQ(PortalColorScheme::fromPortalValue(nested), Scheme::preferDark);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant(7u)), std::nullopt);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant(QStringLiteral("dark"))), std::nullopt);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant()), std::nullopt);
}

TEST(Theme, WithoutADesktopBusTheSystemModeIsLight) {
    PortalColorScheme portal;  // the test environment has no session bus
    EXPECT_EQ(portal.colorScheme(), std::nullopt);
    EXPECT_EQ(Theme::resolve(ThemeMode::system, portal.colorScheme()), Appearance::light);
}

// The portal's change signal, as the bus delivers it: only the appearance namespace's colour scheme
// counts, and a change is announced once.
TEST(Theme, PortalFollowsItsChangeSignal) {
    PortalColorScheme portal;
    QSignalSpy spy(&portal, &ColorSchemeSource::colorSchemeChanged);
    auto deliver = [&](const char* group, const char* key, uint value) {
        ASSERT_TRUE(QMetaObject::invokeMethod(
            &portal, "settingChanged", Q_ARG(QString, QString::fromLatin1(group)),
            Q_ARG(QString, QString::fromLatin1(key)), Q_ARG(QDBusVariant, QDBusVariant(QVariant(value)))));
    };
    deliver("org.freedesktop.appearance", "accent-color", 1);
    deliver("org.gnome.desktop.interface", "color-scheme", 1);
    EXPECT_EQ(portal.colorScheme(), std::nullopt);
    deliver("org.freedesktop.appearance", "color-scheme", 1);
    EXPECT_EQ(portal.colorScheme(), Scheme::preferDark);
    deliver("org.freedesktop.appearance", "color-scheme", 1);
    EXPECT_EQ(spy.count(), 1);
    deliver("org.freedesktop.appearance", "color-scheme", 2);
    EXPECT_EQ(portal.colorScheme(), Scheme::preferLight);
    EXPECT_EQ(spy.count(), 2);
}

// The portal is asked without waiting for it: the window is light until the portal answers and then
// switches once. A portal from before ReadOne is asked with Read; a change signal that comes before
// the answer is newer than it.
TEST(Theme, SystemModeIsLightUntilThePortalAnswers) {
    const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    const auto variant = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
    struct Case {
        const char* name;
        bool readOne;                 // false: the portal knows only Read
        uint answer;                  // 1 dark, 2 light
        std::optional<uint> changed;  // a change signal before the answer
        Appearance expected;
    };
    const Case cases[] = {
        {"dark", true, 1, std::nullopt, Appearance::dark},
        {"light", true, 2, std::nullopt, Appearance::light},
        {"dark, Read only", false, 1, std::nullopt, Appearance::dark},
        {"light signal, then a dark answer", true, 1, 2u, Appearance::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmo::test::PeerBus bus;
        ASSERT_TRUE(bus.connected());
        bus.serve(portalPath);
        auto source = std::make_unique<PortalColorScheme>(bus.client());
        PortalColorScheme* portal = source.get();
        Theme theme(nullptr, std::move(source));
        EXPECT_EQ(theme.appearance(), Appearance::light);
        QSignalSpy switched(&theme, &Theme::appearanceChanged);
        QSignalSpy told(portal, &ColorSchemeSource::colorSchemeChanged);

        ASSERT_TRUE(velmo::test::spinUntil([&] { return bus.calls().size() == 1; }));
        EXPECT_EQ(bus.calls()[0].member(), "ReadOne");
        EXPECT_EQ(bus.calls()[0].arguments(), (QVariantList{QStringLiteral("org.freedesktop.appearance"),
                                                            QStringLiteral("color-scheme")}));
        EXPECT_EQ(theme.appearance(), Appearance::light);  // still asking
        if (c.changed) {
            ASSERT_TRUE(QMetaObject::invokeMethod(
                portal, "settingChanged", Q_ARG(QString, QStringLiteral("org.freedesktop.appearance")),
                Q_ARG(QString, QStringLiteral("color-scheme")),
                Q_ARG(QDBusVariant, QDBusVariant(QVariant(*c.changed)))));
        }
        QDBusMessage asked = bus.calls()[0];
        if (!c.readOne) {
            bus.replyError(asked, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
            ASSERT_TRUE(velmo::test::spinUntil([&] { return bus.calls().size() == 2; }));
            asked = bus.calls()[1];
            EXPECT_EQ(asked.member(), "Read");
        }
        // Read wraps the value in a second variant.
        bus.reply(asked, {c.readOne ? variant(c.answer) : variant(variant(c.answer))});
        if (c.changed) {
            // The stale answer has nothing to change: give it time to arrive.
            velmo::test::spinUntil([] { return false; }, std::chrono::milliseconds(200));
        } else {
            ASSERT_TRUE(velmo::test::spinUntil([&] { return told.count() == 1; }));
        }
        EXPECT_EQ(told.count(), 1);
        EXPECT_EQ(theme.appearance(), c.expected);
        EXPECT_EQ(switched.count(), c.expected == Appearance::dark ? 1 : 0);
        EXPECT_EQ(bus.calls().size(), c.readOne ? 1u : 2u);
    }

    // A portal that never answers: the source goes away while it is still being asked.
    velmo::test::PeerBus bus;
    bus.serve(portalPath);
    auto portal = std::make_unique<PortalColorScheme>(bus.client());
    ASSERT_TRUE(velmo::test::spinUntil([&] { return bus.calls().size() == 1; }));
    EXPECT_EQ(portal->colorScheme(), std::nullopt);
}
