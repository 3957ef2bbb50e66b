/*
 * Checks what a screen reader gets from the app's windows, and that the keyboard alone can drive
 * them. Each accessibility test walks the Qt accessible tree from a window into a flat list of
 * nodes and looks for expected role, name, description and state entries, or presses their
 * actions. Those tests run once in the light theme and once in the dark one. The keyboard tests
 * send Tab, arrow, Home, End, Escape and Return keys and check the section, the Keys tab or the
 * theme mode that results. Each fixture owns its own TestEnvironment, so settings and server state
 * start fresh for each test.
 */
#include "app/AppSection.h"
#include "app/AppSettings.h"
#include "app/AppearanceStore.h"
#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "ui/components/SegmentedControl.h"
#include "ui/keys/KeysView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/CommandPalette.h"
#include "ui/shell/MainWindow.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"
#include "ui/theme/Theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using velmo::app::AppSection;
using velmo::core::ThemeMode;
using velmo::test::spinUntil;
using velmo::ui::MainWindow;

namespace {

// One node of an accessible tree as a screen reader gets it.
struct Node {
    QAccessible::Role role;
    QString name;
    QString description;
    QAccessible::State state;
    // Kept so a test can press the node's actions or re-read its live state later; Qt owns the
    // interface and the test never deletes it.
    QAccessibleInterface* iface;
};

// Every node under `root`, depth first; children of hidden widgets included (a combo box's items
// live in its hidden list).
void walk(QAccessibleInterface* iface, std::vector<Node>& out, int depth = 0) {
    // Invalid interfaces are dropped, and the depth cap of 40 keeps an unexpectedly deep or
    // looping tree from recursing without end.
    if (!iface || !iface->isValid() || depth > 40) return;
    out.push_back({iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Description),
                   iface->state(), iface});
    // Nothing is filtered here, so invisible nodes are kept and only describe leaves them out.
    for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), out, depth + 1);
}

std::vector<Node> tree(QObject* top) {
    std::vector<Node> nodes;
    // A null interface for `top` yields an empty list, so every later lookup simply fails.
    walk(QAccessible::queryAccessibleInterface(top), nodes);
    return nodes;
}

// Selects which state flag an expected node must show; none ignores the state.
enum class Check { none, checked, unchecked, selected, disabled };

struct Expected {
    QAccessible::Role role;
    QString name;
    Check check = Check::none;
    QString description = {};  // checked when not empty
};

// Role and name must match exactly, and the description only when one is expected. For example,
// {EditableText, "Port", none, "8787"} matches only a field named Port whose description is 8787.
bool matches(const Node& node, const Expected& e) {
    if (node.role != e.role || node.name != e.name) return false;
    if (!e.description.isEmpty() && node.description != e.description) return false;
    switch (e.check) {
        case Check::none:
            return true;
        case Check::checked:
            return node.state.checked;
        case Check::unchecked:
            // A node must also be checkable to count as unchecked, so a plain button, whose
            // checked flag is false, does not pass as an unchecked radio button.
            return !node.state.checked && node.state.checkable;
        case Check::selected:
            return node.state.selected;
        case Check::disabled:
            return node.state.disabled;
    }
    // Reached only if `e.check` holds a value outside the enum.
    return false;
}

// Builds the failure message, one node per line with the role in hex. Invisible nodes are left
// out, except list items, so that offscreen rows and combo box entries still show.
std::string describe(const std::vector<Node>& nodes) {
    std::string text;
    for (const Node& n : nodes)
        if (!n.state.invisible || n.role == QAccessible::ListItem)
            text += QString("  %1 \"%2\" (%3)%4\n")
                        .arg(QString::number(n.role, 16), n.name, n.description,
                             n.state.checked ? QStringLiteral(" checked") : QString())
                        .toStdString();
    return text;
}

// Returns the first node with this role and exact name. The pointer points into `nodes`, so it is
// invalid once the vector is rebuilt; the tests call find again after each new tree.
const Node* find(const std::vector<Node>& nodes, QAccessible::Role role, const QString& name) {
    for (const Node& n : nodes)
        if (n.role == role && n.name == name) return &n;
    return nullptr;
}

// A main window on `section`, shown and active so that keys and shortcuts reach it.
std::unique_ptr<MainWindow> showMainWindow(velmo::test::TestEnvironment& env, const char* section) {
    // Written before the window is built, so the window opens on this section.
    env.settings().setSelectedSection(section);
    auto window = std::make_unique<MainWindow>(
        env.context(), velmo::ui::AppCommands::Hooks{[](const QString&) {}, [] {}, [] {}});
    window->resize(1200, 800);
    window->show();
    window->activateWindow();
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
    // value; the test goes on even if activation failed.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

// Parameterised on the theme, so each test runs in both the light and the dark appearance.
class Accessibility : public ::testing::TestWithParam<ThemeMode> {
protected:
    velmo::test::TestEnvironment env;
    velmo::ui::Theme m_theme;

    void SetUp() override { m_theme.setMode(GetParam()); }
    // Restores light so tests that run later start from the same theme.
    void TearDown() override { m_theme.setMode(ThemeMode::light); }
    std::unique_ptr<MainWindow> showWindow(const char* section) { return showMainWindow(env, section); }
};

}  // namespace

TEST_P(Accessibility, EveryScreenNamesItsControlsAndTexts) {
    using R = QAccessible::Role;
    struct Screen {
        const char* section;
        std::vector<Expected> expected;
    };
    // For each section, the entries its tree must contain somewhere; their order in the tree is
    // not checked.
    const Screen screens[] = {
        {"Dashboard",
         {{R::Grouping, "Server status"},
          {R::StaticText, "Stopped"},
          {R::Button, "Start"},
          {R::Grouping, "Snippet language"},
          {R::RadioButton, "curl", Check::checked},
          {R::RadioButton, "Python", Check::unchecked},
          {R::RadioButton, "JS", Check::unchecked},
          {R::EditableText, "Port", Check::none, "8787"},
          {R::ListItem, "LAN (requires local key)"},
          {R::Button, "Settings"},
          {R::Button, "Keys"}}},
        // Every row of the list, also those far below the first screenful, with its two check boxes.
        {"Models",
         {{R::EditableText, "Search models", Check::none, "Search models\u2026"},
          {R::List, "Models"},
          {R::ListItem, "openai/gpt-5.1", Check::none,
           "GPT-5.1, OpenAI, VISION, TOOLS, REASONING, 400K ctx, $1.25 / $10.00, Not favourite, Enabled"},
          {R::ListItem, "perplexity/sonar", Check::none,
           "Sonar, Perplexity, FEATURED, SEARCH, 128K ctx, $1.00 / $1.00, Not favourite, Enabled"},
          {R::ListItem, "cerebras/gpt-oss-120b"},
          {R::CheckBox, "Favourite", Check::unchecked},
          {R::CheckBox, "Enabled", Check::checked}}},
        {"Keys",
         {{R::PageTabList, "Keys tab"},
          {R::PageTab, "Provider Keys", Check::checked},
          {R::PageTab, "Local API Keys", Check::unchecked}}},
        {"Docs", {{R::StaticText, "SERVER STOPPED"}}},
        {"Playground",
         {{R::EditableText, "Response", Check::none, "Response appears here."},
          {R::EditableText, "Request JSON", Check::none, "The exact JSON sent to the router."},
          {R::EditableText, "Raw response", Check::none, "Raw SSE chunks."},
          {R::EditableText, "Prompt"},
          {R::Slider, "temperature"}}},
    };
    for (const Screen& screen : screens) {
        // A fresh window per screen; it is destroyed at the end of each pass of the loop.
        auto window = showWindow(screen.section);
        const auto nodes = tree(window.get());
        for (const Expected& e : screen.expected) {
            const bool found =
                std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return matches(n, e); });
            // On failure, names the section and the missing entry and prints the tree that was
            // seen.
            EXPECT_TRUE(found) << screen.section << ": " << e.name.toStdString() << "\n" << describe(nodes);
        }
    }
}

TEST_P(Accessibility, ThePaletteIsADialogWithItsFieldAndRows) {
    auto window = showWindow("Dashboard");
    // Ctrl+K opens the palette; the tree is walked only after it is shown, so its dialog appears
    // among the window's descendants.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(window->paletteShown());
    const auto nodes = tree(window.get());
    using R = QAccessible::Role;
    const Expected expected[] = {
        {R::Dialog, "Command Palette"},
        {R::EditableText, "Command", Check::none, "Type a command or model\u2026"},
        {R::ListItem, "Start Server", Check::selected},
        {R::ListItem, "Copy Endpoint URL", Check::none, "http://localhost:8787/v1"},
        {R::ListItem, "Go to Keys"},
    };
    for (const Expected& e : expected)
        EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return matches(n, e); }))
            << e.name.toStdString() << "\n"
            << describe(nodes);
    // A model row reads its id with "Copy model ID" as its description.
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const Node& n) {
        return n.role == QAccessible::ListItem && n.description == "Copy model ID";
    }));
}

TEST_P(Accessibility, PaintedPartsActThroughTheirInterfaces) {
    auto window = showWindow("Keys");
    auto nodes = tree(window.get());
    const Node* local = find(nodes, QAccessible::PageTab, "Local API Keys");
    ASSERT_NE(local, nullptr);
    // The tab is a painted part of the segmented picker, so pressing it has to go through its
    // accessible action interface.
    auto* action = local->iface->actionInterface();
    ASSERT_NE(action, nullptr);
    action->doAction(QAccessibleActionInterface::pressAction());
    auto* keys = window->findChild<velmo::ui::KeysView*>();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->tab(), velmo::ui::KeysView::Tab::local);
    // The same interface now reads checked, which shows that its state is live and not a copy
    // taken when the tree was walked.
    EXPECT_TRUE(local->iface->state().checked);

    // The pill's button starts the server; its texts follow.
    env.settings().setServerPort(velmo::test::freeLoopbackPort());
    nodes = tree(window.get());
    const Node* start = find(nodes, QAccessible::Button, "Start");
    ASSERT_NE(start, nullptr);
    start->iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Starting completes asynchronously, so the test polls until the state becomes running.
    ASSERT_TRUE(spinUntil([&] {
        return env.environment.server().state().kind == velmo::app::ServerController::State::Kind::running;
    }));
    // Rebuilt, because the button's name and the status text changed and the old node pointers are
    // stale.
    nodes = tree(window.get());
    EXPECT_NE(find(nodes, QAccessible::Button, "Stop"), nullptr) << describe(nodes);
    EXPECT_NE(
        find(nodes, QAccessible::StaticText, QString("Running on :%1").arg(env.settings().serverPort())),
        nullptr);
    // Stops the server so that it is not left running after the test.
    env.environment.server().toggle();
    ASSERT_TRUE(spinUntil([&] {
        return env.environment.server().state().kind == velmo::app::ServerController::State::Kind::stopped;
    }));
}

// The Models list: a row's check boxes toggle through their actions and read the stored state;
// the focused row is the list's focus child, and the row's states follow.
TEST_P(Accessibility, ModelRowsActThroughTheirCheckBoxes) {
    auto window = showWindow("Models");
    auto* list = window->findChild<QListView*>(QStringLiteral("modelList"));
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* listIface = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(listIface, nullptr);
    EXPECT_EQ(listIface->role(), QAccessible::List);
    // Every row of the catalog is a child, not only the rows on screen; this test environment's
    // catalog gives 170.
    ASSERT_EQ(listIface->childCount(), 170);
    // The last row, far out of view: named, offscreen, with its check boxes.
    QAccessibleInterface* last = listIface->child(169);
    ASSERT_NE(last, nullptr);
    const QString lastID = last->text(QAccessible::Name);
    EXPECT_FALSE(lastID.isEmpty());
    EXPECT_TRUE(last->state().offscreen);
    EXPECT_EQ(listIface->indexOfChild(last), 169);
    // Each row has two children: the favourite check box at 0 and the enabled check box at 1.
    ASSERT_EQ(last->childCount(), 2);
    QAccessibleInterface* star = last->child(0);
    QAccessibleInterface* toggle = last->child(1);
    EXPECT_EQ(star->text(QAccessible::Name), "Favourite");
    EXPECT_EQ(toggle->text(QAccessible::Name), "Enabled");
    EXPECT_TRUE(toggle->state().checked);

    toggle->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing the check box writes straight to the router config, which adds the model's ID to
    // the disabled set.
    EXPECT_TRUE(env.environment.routerConfig().config().disabledIDs.contains(lastID.toStdString()));
    EXPECT_FALSE(toggle->state().checked);
    // The row's description ends with its enabled state, as in the Models expectations above,
    // where it ends "Enabled".
    EXPECT_TRUE(last->text(QAccessible::Description).endsWith("Disabled"));
    // A favourite moves to the top; its interface goes along and stays the same model's.
    star->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(star->state().checked);
    // Favouriting moves the row from index 169 to 0, and the same interface pointer is now child
    // 0.
    EXPECT_EQ(listIface->indexOfChild(last), 0);
    EXPECT_EQ(listIface->child(0), last);
    EXPECT_EQ(last->text(QAccessible::Name), lastID);

    // Keyboard focus: the current row is focused and selected.
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(2, 0));
    QAccessibleInterface* focused = listIface->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(listIface->indexOfChild(focused), 2);
    EXPECT_TRUE(focused->state().focused);
    EXPECT_TRUE(focused->state().selected);
    // The favourited row, now at index 0, loses focus to row 2.
    EXPECT_FALSE(last->state().focused);
}

TEST_P(Accessibility, SettingsWindowReadsItsPickersAndSwitches) {
    velmo::ui::SettingsView settings(env.context());
    settings.show();
    // Waits only for exposure; these checks need no keyboard focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    using R = QAccessible::Role;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&settings);
    EXPECT_EQ(window->role(), R::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Settings");
    struct Pane {
        int tab;
        std::vector<Expected> expected;
    };
    // Panes are addressed by tab index; 3 is the Appearance pane, as the theme keyboard test below
    // also uses.
    const Pane panes[] = {
        {0,
         {{R::ListItem, "LAN (requires a local API key)"},
          {R::CheckBox, "Keep serving when the window is closed", Check::checked},
          {R::CheckBox, "Start the server when the app launches", Check::unchecked}}},
        {3,
         {{R::Grouping, "Theme"},
          {R::RadioButton, "System"},
          {R::RadioButton, "Light"},
          {R::RadioButton, "Dark"},
          {R::Slider, "Font size"}}},
    };
    for (const Pane& pane : panes) {
        // The pane is switched before the walk, so the tree reflects that pane's contents.
        settings.setCurrentIndex(pane.tab);
        const auto nodes = tree(&settings);
        for (const Expected& e : pane.expected)
            EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return matches(n, e); }))
                << e.name.toStdString() << "\n"
                << describe(nodes);
    }
}

INSTANTIATE_TEST_SUITE_P(BothAppearances, Accessibility,
                         ::testing::Values(ThemeMode::light, ThemeMode::dark));

namespace {

class Keyboard : public ::testing::Test {
protected:
    velmo::test::TestEnvironment env;

    std::unique_ptr<MainWindow> showWindow(const char* section) { return showMainWindow(env, section); }

    // Presses Tab in `window` until `done` holds (at most `limit` times).
    static bool tabUntil(QWidget* window, const std::function<bool()>& done, int limit = 60) {
        // Stops as soon as `done` holds. Each Tab goes to the focused widget, or to the window
        // when nothing has focus, and the final check counts the last press.
        for (int i = 0; i < limit && !done(); ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        return done();
    }
};

}  // namespace

TEST_F(Keyboard, TabReachesTheKeysPickerAndRightThenSpaceShowsLocalKeys) {
    auto window = showWindow("Keys");
    auto* keys = window->findChild<velmo::ui::KeysView*>();
    ASSERT_NE(keys, nullptr);
    auto* picker = keys->findChild<velmo::ui::SegmentedControl*>();
    ASSERT_NE(picker, nullptr);
    // Tabbing, rather than setFocus, proves the picker is in the tab chain.
    ASSERT_TRUE(tabUntil(window.get(), [&] { return QApplication::focusWidget() == picker; }));
    QTest::keyClick(picker, Qt::Key_Right);
    QTest::keyClick(picker, Qt::Key_Space);
    EXPECT_EQ(keys->tab(), velmo::ui::KeysView::Tab::local);
    // Home jumps to the first segment, Provider Keys, and selects it.
    QTest::keyClick(picker, Qt::Key_Home);
    EXPECT_EQ(keys->tab(), velmo::ui::KeysView::Tab::provider);
}

TEST_F(Keyboard, PaletteGoesToKeysAndItsKeysWorkWhereverTheFocusIs) {
    auto window = showWindow("Dashboard");
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(window->paletteShown());
    // The typed text goes to the widget that has focus, which is the palette's field once the
    // palette opens.
    QTest::keyClicks(QApplication::focusWidget(), "go to key");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Running a row closes the palette.
    EXPECT_FALSE(window->paletteShown());
    EXPECT_EQ(window->section(), AppSection::keys);

    // The focus moved off the palette's field: Escape, the arrows and Return still reach it.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(window->paletteShown());
    auto* keys = window->findChild<velmo::ui::KeysView*>();
    ASSERT_NE(keys, nullptr);
    auto* picker = keys->findChild<velmo::ui::SegmentedControl*>();
    // Focus now sits on the picker while the palette is still open.
    picker->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(window->paletteShown());
    // Escape closed the palette and left the picker's tab unchanged.
    EXPECT_EQ(keys->tab(), velmo::ui::KeysView::Tab::provider);

    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(window->paletteShown());
    auto* field = velmo::test::shownChild<QLineEdit>(*window, "paletteField");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "go to");
    picker->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(picker, Qt::Key_Down);   // "Go to Models"
    QTest::keyClick(picker, Qt::Key_Right);  // the palette's, not the picker's: nothing
    QTest::keyClick(picker, Qt::Key_Return);
    EXPECT_FALSE(window->paletteShown());
    EXPECT_EQ(window->section(), AppSection::models);
}

TEST_F(Keyboard, ThemePickerSwitchedToDarkByKeysWritesThemeMode) {
    velmo::ui::SettingsView settings(env.context());
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    settings.setCurrentIndex(3);  // Appearance
    auto* picker = settings.widget(3)->findChild<velmo::ui::SegmentedControl*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(tabUntil(&settings, [&] { return QApplication::focusWidget() == picker; }));
    // End selects the last segment, Dark, and writes it to the appearance store. Left then moves
    // one segment back, from Dark to Light, since the segments run System, Light, Dark.
    QTest::keyClick(picker, Qt::Key_End);
    EXPECT_EQ(env.environment.appearance().themeMode(), ThemeMode::dark);
    QTest::keyClick(picker, Qt::Key_Left);
    EXPECT_EQ(env.environment.appearance().themeMode(), ThemeMode::light);
}
