/*
 * Tests StatusPill over a real server: its state text and button title through stopped, starting,
 * running, stopped and failed, with clicks toggling only inside buttonRect. The second test places
 * the pill in a Navigator sidebar at several font scales. It checks that the shown text keeps the
 * port, has no ellipsis and fits textRect, while stateText keeps the whole wording.
 */
#include "ui/shell/StatusPill.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "ui/shell/Navigator.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

using velmo::test::spinUntil;
using velmo::ui::StatusPill;
using State = velmo::app::ServerController::State;

TEST(StatusPill, TextAndButtonFollowTheServerAndTheButtonToggles) {
    velmo::test::TestEnvironment env;
    auto& server = env.environment.server();
    const int port = velmo::test::freeLoopbackPort();
    env.settings().setServerPort(port);
    StatusPill pill(server);
    // Sized to its hint so buttonRect lies inside the widget and the clicks land on it.
    pill.resize(pill.sizeHint());
    pill.show();
    EXPECT_EQ(pill.stateText(), "Stopped");
    EXPECT_EQ(pill.buttonTitle(), "Start");
    // Taken while stopped, to show the hint grows with the longer running text.
    const int stoppedWidth = pill.sizeHint().width();

    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.buttonRect().center());
    EXPECT_EQ(pill.stateText(), "Starting\u2026");
    EXPECT_EQ(pill.buttonTitle(), "Stop");
    ASSERT_TRUE(spinUntil([&] { return server.state().kind != State::Kind::starting; }));
    ASSERT_EQ(server.state().kind, State::Kind::running) << server.state().message;
    EXPECT_EQ(pill.stateText(), QString("Running on :%1").arg(port));
    EXPECT_EQ(pill.buttonTitle(), "Stop");
    // The pill is as wide as the text it shows: no gap between "Stopped" and "Start".
    EXPECT_GT(pill.sizeHint().width(), stoppedWidth);

    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(4, pill.height() / 2));  // not the button
    EXPECT_EQ(server.state().kind, State::Kind::running);
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.buttonRect().center());
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::stopped; }));

    env.settings().setServerPort(70000);  // refused
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.buttonRect().center());
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::failed; }));
    // The failed state reads "Error" here, and the button offers Start again.
    EXPECT_EQ(pill.stateText(), "Error");
    EXPECT_EQ(pill.buttonTitle(), "Start");
}

// In the sidebar, at every text size, the pill shortens its words before it would cut the port;
// assistive technology still reads the whole state text.
TEST(StatusPill, ShortensItsWordsNeverThePortInTheSidebar) {
    velmo::test::TestEnvironment env;
    auto& server = env.environment.server();
    const int port = velmo::test::freeLoopbackPort();
    env.settings().setServerPort(port);
    server.start();
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::running; }))
        << server.state().message;
    const QString whole = QString("Running on :%1").arg(port);
    // Each size is divided by 13, so 13 pt is scale 1.0 and 16 pt about 1.23.
    for (const double points : {12.0, 13.0, 15.0, 16.0}) {
        SCOPED_TRACE(points);
        velmo::ui::VelmoFont::setScale(points / 13.0);
        // A new sidebar per scale, so its layout is built with the current font scale.
        velmo::ui::Navigator sidebar(server, {});
        sidebar.resize(velmo::ui::Navigator::kWidth, 700);
        sidebar.show();
        // Lets layout and the pill's text fitting run before the text is read.
        QCoreApplication::processEvents();
        auto* pill = sidebar.findChild<StatusPill*>();
        ASSERT_NE(pill, nullptr);
        const QString shown = pill->shownText();
        EXPECT_TRUE(shown.endsWith(QString(":%1").arg(port))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(u'\u2026')) << shown.toStdString();
        // The pill's text is measured in the 11 pt medium monospaced font and must fit its text
        // rectangle.
        EXPECT_LE(QFontMetrics(velmo::ui::VelmoFont::monospaced(11, QFont::Medium)).horizontalAdvance(shown),
                  pill->textRect().width());
        // The pill keeps a 16 px margin from the sidebar's right edge.
        EXPECT_LE(pill->geometry().right(), velmo::ui::Navigator::kWidth - 16);
        EXPECT_EQ(pill->stateText(), whole);
        if (points <= 13) {
            EXPECT_EQ(shown, whole);
        }
    }
    // Restores the default scale for later tests.
    velmo::ui::VelmoFont::setScale(1.0);
    // The server is running, so toggle stops it.
    server.toggle();
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::stopped; }));
}
