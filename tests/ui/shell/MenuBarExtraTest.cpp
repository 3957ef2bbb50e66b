/*
 * Tests the tray menu MenuBarExtra, built over the server controller and settings with hooks in
 * the order open, quit, copy. menuTexts flattens the menu to strings, "---" for separators and
 * "(hidden)" for invisible items, so one comparison checks order and visibility. Tests follow the
 * status line and toggle item as a real server starts, runs, stops and fails. They also cover
 * whether the icon is present, the usage summary under a fixed clock, and icon activation.
 */
#include "ui/shell/MenuBarExtra.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "core/UsageMeter.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using velmo::ui::MenuBarExtra;
using State = velmo::app::ServerController::State;
using namespace std::chrono_literals;

namespace {

// A Clock whose now() always returns the time it was built with, so the meter's last-minute and
// today windows come out the same on every run.
class FixedClock : public velmo::core::Clock {
public:
    explicit FixedClock(velmo::core::SystemTime t) : m_t(t) {}
    velmo::core::SystemTime now() const override { return m_t; }

private:
    velmo::core::SystemTime m_t;
};

class MenuBarExtraTest : public ::testing::Test {
protected:
    velmo::test::TestEnvironment env;
    std::vector<QString> copied;
    int opened = 0;
    int quits = 0;
    // Each action gives one string, so the vector's length is the menu's action count.
    std::vector<QString> menuTexts(const MenuBarExtra& extra) {
        std::vector<QString> texts;
        for (QAction* a : extra.menu().actions())
            texts.push_back(a->isSeparator() ? QStringLiteral("---")
                            : a->isVisible() ? a->text()
                                             : QStringLiteral("(hidden)"));
        return texts;
    }
};

}  // namespace

// The third hook receives copied text; the first two count openings and quits.
TEST_F(MenuBarExtraTest, MenuTextsAndActions) {
    MenuBarExtra extra(
        env.environment.server(), env.settings(),
        {[this] { ++opened; }, [this] { ++quits; }, [this](const QString& text) { copied.push_back(text); }});
    EXPECT_EQ(menuTexts(extra),
              (std::vector<QString>{"\u25CB Stopped", "0 req/min \u00B7 $0.00 today", "---", "Start Server",
                                    "Copy Endpoint URL", "---", "Open Velmo Router", "Quit"}));
    // The status line is shown but disabled, so it cannot be chosen.
    EXPECT_FALSE(extra.statusItem().isEnabled());
    EXPECT_EQ(extra.toggleItem().shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));

    // Set after construction, yet the copied URL uses 9000, so the port is read when Copy is
    // triggered.
    env.settings().setServerPort(9000);
    extra.copyItem().trigger();
    extra.openItem().trigger();
    extra.quitItem().trigger();
    EXPECT_EQ(copied, std::vector<QString>{"http://localhost:9000/v1"});
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarExtraTest, ToggleFollowsTheServerAndTheRunningPortIsTheServers) {
    MenuBarExtra extra(env.environment.server(), env.settings(), {});
    auto& server = env.environment.server();
    const int port = velmo::test::freeLoopbackPort();
    env.settings().setServerPort(port);

    extra.toggleItem().trigger();
    EXPECT_EQ(extra.statusItem().text(), "\u25D0 Starting\u2026");
    EXPECT_EQ(extra.toggleItem().text(), "Stop Server");  // a start under way is stopped by it
    ASSERT_TRUE(velmo::test::spinUntil([&] { return server.state().kind != State::Kind::starting; }));
    ASSERT_EQ(server.state().kind, State::Kind::running) << server.state().message;
    env.settings().setServerPort(9000);  // the next start's port; the running line keeps the real one
    // The running line shows the port the server holds, not the setting changed just above.
    EXPECT_EQ(extra.statusItem().text(), QString("\u25CF Running on :%1").arg(port));
    EXPECT_EQ(extra.toggleItem().text(), "Stop Server");

    extra.toggleItem().trigger();
    ASSERT_TRUE(velmo::test::spinUntil([&] { return server.state().kind == State::Kind::stopped; }));
    EXPECT_EQ(extra.statusItem().text(), "\u25CB Stopped");
    EXPECT_EQ(extra.toggleItem().text(), "Start Server");
}

// Port 70000 is beyond the 16-bit TCP port range, so the start ends in the failed state and the
// toggle offers Start Server again.
TEST_F(MenuBarExtraTest, FailedStartReadsFailedAndStartsAgain) {
    MenuBarExtra extra(env.environment.server(), env.settings(), {});
    env.settings().setServerPort(70000);  // refused at start
    extra.toggleItem().trigger();
    ASSERT_TRUE(
        velmo::test::spinUntil([&] { return env.environment.server().state().kind == State::Kind::failed; }));
    EXPECT_EQ(extra.statusItem().text(), "\u25CB Failed to start");
    EXPECT_EQ(extra.toggleItem().text(), "Start Server");
}

// The presence setting is followed immediately, with no event pumping between the write and the
// check.
TEST_F(MenuBarExtraTest, PresenceFollowsTheSettingAtOnce) {
    MenuBarExtra extra(env.environment.server(), env.settings(), {});
    EXPECT_TRUE(extra.isPresent());  // on by default
    env.settings().setMenuBarExtraEnabled(false);
    EXPECT_FALSE(extra.isPresent());
    env.settings().setMenuBarExtraEnabled(true);
    EXPECT_TRUE(extra.isPresent());
    EXPECT_FALSE(MenuBarExtra::menuBarImage().isNull());  // our own artwork
}

TEST_F(MenuBarExtraTest, SummaryCountsTheLastMinuteAndTheLocalDay) {
    using velmo::core::SystemTime;
    // 2026-03-10 12:00:30 UTC; the tests run with TZ=UTC.
    const SystemTime now{std::chrono::seconds(1773144030)};
    FixedClock clock(now);
    // Installed globally before the meter is used, so record and summary both see the fixed time.
    velmo::core::Clock::install(&clock);
    auto& meter = *env.environment.server().usageMeter();
    auto record = [&](SystemTime at, double cost) {
        velmo::core::UsageRecord r;
        r.date = at;
        r.estimatedCost = cost;
        meter.record(r);
    };
    record(now - 10s, 0.10);  // this minute, today
    record(now - 90s, 0.02);  // earlier today
    record(now - 13h, 5.00);  // yesterday
    MenuBarExtra extra(env.environment.server(), env.settings(), {});
    EXPECT_EQ(extra.summary(), "1 req/min \u00B7 $0.12 today");
    // Removes the fixed clock so later tests see real time again.
    velmo::core::Clock::install(nullptr);
}

// A double click is ignored; only Trigger, a plain click, pops up the menu.
TEST_F(MenuBarExtraTest, PlainClickOnTheIconOpensTheSameMenu) {
    MenuBarExtra extra(env.environment.server(), env.settings(), {});
    extra.iconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(extra.menu().isVisible());
    extra.iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(extra.menu().isVisible());
    // Hidden again so the popup does not outlive the test.
    extra.menu().hide();
}
