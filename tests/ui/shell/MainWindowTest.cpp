/*
 * Tests MainWindow through its public surface, each test over a fresh TestEnvironment whose
 * settings store the selected section. The fixture passes hooks that record copied text, count
 * Settings openings and count quits, so side effects are checked without a clipboard or an
 * application. Tests move the section by sidebar clicks, Ctrl+digit shortcuts, the command palette
 * and direct settings writes. Each time they check that the setting, section(), the single
 * highlighted sidebar row and the shown screen agree. Children are found by object name: the
 * section's raw value for sidebar rows, "screen" for the detail screen and "commandPalette" for
 * the palette.
 */
#include "ui/shell/MainWindow.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "ui/shell/CommandPalette.h"
#include "ui/shell/Navigator.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using velmo::app::AppSection;
using velmo::app::kAllAppSections;
using velmo::test::child;
using velmo::test::shownChild;
using velmo::test::spinUntil;
using velmo::ui::CommandPalette;
using velmo::ui::MainWindow;
using velmo::ui::NavigatorRow;
using State = velmo::app::ServerController::State;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // Owns the settings and the openSettingsCount counter that the window's hooks touch; it is
    // rebuilt for every test.
    velmo::test::TestEnvironment env;
    // Every text the copy hook receives, in order; tests compare the whole vector, so an extra or
    // missing copy fails.
    std::vector<QString> copied;
    // Counts calls to the quit hook passed in makeWindow.
    int quits = 0;

    // Hooks are given in the order copy, open Settings, quit; the lambdas capture this, so the
    // window must be destroyed before the fixture, which holds because tests keep it in a local
    // unique_ptr.
    std::unique_ptr<MainWindow> makeWindow() {
        auto window = std::make_unique<MainWindow>(
            env.context(),
            velmo::ui::AppCommands::Hooks{[this](const QString& t) { copied.push_back(t); },
                                          [this] { ++env.openSettingsCount; }, [this] { ++quits; }});
        return window;
    }
    // Shown and active, so window shortcuts reach it.
    std::unique_ptr<MainWindow> showWindow() {
        auto window = makeWindow();
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
        // returning void.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    // The sidebar's row of section `s`.
    static NavigatorRow* row(const MainWindow& w, AppSection s) {
        // The row's object name is the section's raw value, the same string the setting stores,
        // e.g. "Models" for AppSection::models.
        return child<NavigatorRow>(w, QString::fromUtf8(velmo::app::rawValue(s)));
    }
    // The shown section as the window, the sidebar and the setting see it.
    static std::vector<AppSection> highlighted(const MainWindow& w) {
        // Collects every section whose row reports itself selected; tests compare against a
        // one-element vector, so exactly one lit row is required.
        std::vector<AppSection> out;
        for (AppSection s : kAllAppSections)
            if (row(w, s)->isSelectedRow()) out.push_back(s);
        return out;
    }
    // The shown section's screen.
    static QWidget* shownScreen(const MainWindow& w) { return shownChild<QWidget>(w, "screen"); }
    // The open palette, or null.
    static CommandPalette* openPalette(const MainWindow& w) {
        return shownChild<CommandPalette>(w, "commandPalette");
    }
};

}  // namespace

// The "models" case shows a lowercase spelling is not accepted. Unknown and empty stored values
// also fall back to the dashboard.
TEST_F(MainWindowTest, StoredSectionChoosesTheScreenAndABadValueShowsTheDashboardUnchanged) {
    struct Case {
        const char* stored;  // nullptr: never written
        AppSection shown;
    };
    const Case cases[] = {
        {nullptr, AppSection::dashboard},  {"Requests", AppSection::requests}, {"Docs", AppSection::docs},
        {"models", AppSection::dashboard}, {"Nowhere", AppSection::dashboard}, {"", AppSection::dashboard},
    };
    for (const Case& c : cases) {
        // A separate environment per case, so a value written by one case cannot reach the next
        // one.
        velmo::test::TestEnvironment fresh;
        if (c.stored) fresh.settings().setSelectedSection(QString::fromLatin1(c.stored));
        // Empty hooks: nothing in this test copies, opens Settings or quits.
        MainWindow window(fresh.context(), {});
        // The stored text labels a failing case; "(unset)" marks the never-written one.
        EXPECT_EQ(window.section(), c.shown) << (c.stored ? c.stored : "(unset)");
        EXPECT_EQ(highlighted(window), std::vector<AppSection>{c.shown});
        ASSERT_NE(shownScreen(window), nullptr);
        // The stored value is left as it was.
        EXPECT_EQ(fresh.settings().contains("selectedSection"), c.stored != nullptr);
        if (c.stored) {
            EXPECT_EQ(fresh.settings().selectedSection(), QString::fromLatin1(c.stored));
        }
    }
}

TEST_F(MainWindowTest, SidebarShortcutsMenuAndPaletteMoveTheSameSetting) {
    env.settings().setSelectedSection("models");  // a bad value: Dashboard shown
    auto window = showWindow();
    ASSERT_EQ(window->section(), AppSection::dashboard);

    // The sidebar.
    QTest::mouseClick(row(*window, AppSection::models), Qt::LeftButton);
    // The click replaces the bad lowercase value with the row's raw value.
    EXPECT_EQ(env.settings().selectedSection(), "Models");
    EXPECT_EQ(window->section(), AppSection::models);
    EXPECT_EQ(highlighted(*window), std::vector<AppSection>{AppSection::models});

    // Ctrl+1 to Ctrl+6.
    const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6};
    // digits holds six keys in the order of kAllAppSections (Dashboard, Models, Requests, Keys,
    // Playground, Docs), so Ctrl+1 picks the first section.
    for (std::size_t i = 0; i < kAllAppSections.size(); ++i) {
        QTest::keyClick(window.get(), digits[i], Qt::ControlModifier);
        const AppSection s = kAllAppSections[i];
        EXPECT_EQ(env.settings().selectedSection().toStdString(), velmo::app::rawValue(s));
        EXPECT_EQ(window->section(), s);
        EXPECT_EQ(highlighted(*window), std::vector<AppSection>{s});
        // Focus stays in the detail pane rather than falling onto a sidebar row.
        EXPECT_EQ(qobject_cast<velmo::ui::NavigatorRow*>(QApplication::focusWidget()), nullptr);
    }

    // The palette's go-to command.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    // ASSERT, because the next lines dereference openPalette, which is null while the palette is
    // closed.
    ASSERT_TRUE(window->paletteShown());
    // The filter text matches the go-to command for Requests; Return runs it, and running a
    // command closes the palette.
    QTest::keyClicks(&openPalette(*window)->field(), "go to req");
    QTest::keyClick(&openPalette(*window)->field(), Qt::Key_Return);
    EXPECT_FALSE(window->paletteShown());
    EXPECT_EQ(env.settings().selectedSection(), "Requests");
    EXPECT_EQ(window->section(), AppSection::requests);
    EXPECT_EQ(highlighted(*window), std::vector<AppSection>{AppSection::requests});

    // A write from anywhere else (another window, the Settings) is followed too.
    env.settings().setSelectedSection("Keys");
    // No UI action here: the window follows the settings change on its own.
    EXPECT_EQ(window->section(), AppSection::keys);
}

// Going to Models and back to the Dashboard replaces the screen twice. Old screens are released
// with deferred deletion, so posted DeferredDelete events are flushed before the QPointer is
// checked.
TEST_F(MainWindowTest, EverySectionChangeBuildsAFreshScreenAndDropsTheOld) {
    auto window = makeWindow();
    QPointer<QWidget> first = shownScreen(*window);
    window->commands().goTo(AppSection::models).trigger();
    window->commands().goTo(AppSection::dashboard).trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(shownScreen(*window), nullptr);
    // The new screen sits two levels below the central widget, inside the window's detail area.
    EXPECT_EQ(shownScreen(*window)->parentWidget()->parentWidget(), window->centralWidget());
}

// Ctrl+K opens the palette with focus in its field. Ctrl+K again, Escape, or Return on a command
// closes it; Return with nothing matched keeps it open.
TEST_F(MainWindowTest, CtrlKTogglesThePaletteEscapeClosesIt) {
    auto window = showWindow();
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(window->paletteShown());
    auto* palette = openPalette(*window);
    // Opening moves keyboard focus into the search field so typing filters at once.
    EXPECT_TRUE(palette->field().hasFocus());
    // The entrance plays over it, then the palette itself shows.
    EXPECT_TRUE(spinUntil([&] { return palette->graphicsEffect() == nullptr; }));
    // Over the sidebar and the detail pane alike: centred, its panel 90 px below the top.
    const QPoint panelTop = palette->mapTo(
        window->centralWidget(),
        QPoint(velmo::ui::CommandPalette::kShadowMargin, velmo::ui::CommandPalette::kShadowMargin));
    // Offsetting by kShadowMargin on both axes maps the panel's top-left corner rather than the
    // shadow border's, and that corner lies kPaletteTop below the central widget's top.
    EXPECT_EQ(panelTop.y(), MainWindow::kPaletteTop);
    // Tolerance of 1 px covers integer halving of odd widths.
    EXPECT_NEAR(panelTop.x() + velmo::ui::CommandPalette::kPanelWidth / 2,
                window->centralWidget()->width() / 2, 1);

    // The shortcut still works while the line edit has focus, so the field does not swallow
    // Ctrl+K.
    QTest::keyClick(&palette->field(), Qt::Key_K, Qt::ControlModifier);  // again, with the field focused
    EXPECT_FALSE(window->paletteShown());

    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(window->paletteShown());
    EXPECT_EQ(openPalette(*window)->field().text(), "");  // every showing starts afresh
    QTest::keyClicks(&openPalette(*window)->field(), "zzz no command");
    QTest::keyClick(&openPalette(*window)->field(), Qt::Key_Return);  // nothing to run: stays open
    EXPECT_TRUE(window->paletteShown());
    QTest::keyClick(&openPalette(*window)->field(), Qt::Key_Escape);
    EXPECT_FALSE(window->paletteShown());
}

// "openai/" filters the palette to model rows. Down then Up returns the selection to the first row
// before Return, so the first title is what gets copied.
TEST_F(MainWindowTest, PaletteModelRowCopiesItsIdAndClosesOnClick) {
    auto window = showWindow();
    window->togglePalette();
    auto* palette = openPalette(*window);
    QTest::keyClicks(&palette->field(), "openai/");
    // Read before any navigation, so it names the row that is first in the filtered list.
    const QString first = palette->rows().front().title;
    QTest::keyClick(&palette->field(), Qt::Key_Down);
    QTest::keyClick(&palette->field(), Qt::Key_Up);
    QTest::keyClick(&palette->field(), Qt::Key_Return);
    EXPECT_EQ(copied, std::vector<QString>{first});
    EXPECT_TRUE(first.startsWith("openai/"));
    EXPECT_FALSE(window->paletteShown());
}

// The port comes from freeLoopbackPort so the real server can bind it.
TEST_F(MainWindowTest, CtrlRStartsAndStopsARealServer) {
    auto& server = env.environment.server();
    const int port = velmo::test::freeLoopbackPort();
    env.settings().setServerPort(port);
    auto window = showWindow();
    // The same QAction serves the menu and Ctrl+R; its text follows the server state.
    QAction& toggle = window->commands().serverToggle();
    EXPECT_EQ(toggle.text(), "Start Server");
    EXPECT_EQ(toggle.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(toggle.text(), "Stop Server");  // starting: this item stops the start
    // spinUntil pumps events until the start settles, either running or failed; the next line
    // prints the server's message if it failed.
    ASSERT_TRUE(spinUntil([&] { return server.state().kind != State::Kind::starting; }));
    // Comparing to State::running(port) also checks the server took the port from the settings.
    ASSERT_EQ(server.state(), State::running(port)) << server.state().message;
    EXPECT_EQ(toggle.text(), "Stop Server");

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    // A second Ctrl+R during running stops the server, and the text returns to "Start Server".
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::stopped; }));
    EXPECT_EQ(toggle.text(), "Start Server");
}

// The Edit menu is found by its mnemonic text and the Copy item by the tab that separates its
// label from the shortcut text. If several items match, the last one wins.
TEST_F(MainWindowTest, EditCopyCopiesTheTextSelectedInALabel) {
    auto window = showWindow();
    QAction* copy = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        if (menu->text() == "&Edit")
            for (QAction* a : menu->menu()->actions())
                if (a->text().startsWith("Copy\t")) copy = a;
    ASSERT_NE(copy, nullptr);

    // Parented to the window, so it is deleted with it.
    auto* label = new QLabel(QStringLiteral("port 8787 is free"), window.get());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->show();
    // Copy acts on the focused widget's selection, so the label must hold focus.
    label->setFocus();
    copy->trigger();  // nothing selected: nothing copied
    EXPECT_TRUE(copied.empty());
    // Start 5, length 4 of "port 8787 is free" selects "8787".
    label->setSelection(5, 4);
    copy->trigger();
    EXPECT_EQ(copied, std::vector<QString>{"8787"});
}

TEST_F(MainWindowTest, MenusCarryTheirShortcutsAndCommands) {
    env.settings().setServerPort(8788);
    auto window = showWindow();
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(copied, std::vector<QString>{"http://localhost:8788/v1"});

    std::vector<QString> go;
    for (QAction* a : window->commands().goMenu().actions())
        go.push_back(a->text() + " " + a->shortcut().toString(QKeySequence::PortableText));
    EXPECT_EQ(go, (std::vector<QString>{"Dashboard Ctrl+1", "Models Ctrl+2", "Requests Ctrl+3", "Keys Ctrl+4",
                                        "Playground Ctrl+5", "Docs Ctrl+6"}));
    EXPECT_EQ(window->commands().copyEndpoint().shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));

    // The sidebar's openSettings button reaches the open-Settings hook given in makeWindow, which
    // bumps env.openSettingsCount.
    QTest::mouseClick(child<QAbstractButton>(*window, "openSettings"), Qt::LeftButton);
    EXPECT_EQ(env.openSettingsCount, 1);
}
