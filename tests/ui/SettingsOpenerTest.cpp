/*
 * Exercises SettingsOpener's static single window through its factory hook. A first open builds
 * and shows a window, a second open reuses it, and after a close window() goes back to nullptr so
 * the next open builds again. Both tests share this static state, so each one closes its window
 * before it ends.
 */
#include "ui/SettingsOpener.h"

#include "ui/support/GuiEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

using velmo::ui::SettingsOpener;

TEST(SettingsOpener, OpensOneWindowAndRaisesItAgain) {
    int made = 0;
    // The factory counts its calls so the test can tell a reused window from a newly built one.
    SettingsOpener::setFactory([&made] {
        ++made;
        auto* w = new QWidget();
        w->setWindowTitle(QStringLiteral("Settings"));
        return w;
    });
    SettingsOpener::open();
    QWidget* first = SettingsOpener::window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    SettingsOpener::open();
    EXPECT_EQ(SettingsOpener::window(), first);
    EXPECT_EQ(made, 1);

    // Closing deletes the window; the next open makes a new one.
    first->close();
    // Spins the event loop until the closed window has gone from window(); checking straight after
    // close() would not see that.
    ASSERT_TRUE(velmo::test::spinUntil([] { return SettingsOpener::window() == nullptr; }));
    SettingsOpener::open();
    EXPECT_EQ(made, 2);
    ASSERT_TRUE(SettingsOpener::window());
    SettingsOpener::window()->close();
    velmo::test::spinUntil([] { return SettingsOpener::window() == nullptr; });
    // Clearing the hook lets the next test get the opener's own window, whose title it expects to
    // be "Settings".
    SettingsOpener::setFactory(nullptr);
}

TEST(SettingsOpener, PlaceholderUntilTheSettingsWindowExists) {
    SettingsOpener::open();
    QWidget* window = SettingsOpener::window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Settings");
    window->close();
    // Closing and waiting leaves no window behind for a later test.
    velmo::test::spinUntil([] { return SettingsOpener::window() == nullptr; });
}
