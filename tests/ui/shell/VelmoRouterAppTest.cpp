/*
 * Tests VelmoRouterApp's lifecycle, each app built over an AppEnvironment with its own data
 * folder, settings.ini and a fixed machine-identity function, plus a callback saying whether a
 * tray exists. Covers whether closing the last window quits, reopening from the tray, a single
 * Settings window, auto-start, and a second launch that raises the first. Also covers quitting
 * while a router-config change waits on a data folder held by a ForeignFolderLock. Quitting can
 * finish later than quit() returns, so completion is watched through a QSignalSpy on quitFinished.
 */
#include "ui/shell/VelmoRouterApp.h"

#include "app/AppEnvironment.h"
#include "app/AppSettings.h"
#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "core/PersistenceService.h"
#include "support/FolderLockFixtures.h"
#include "support/TempDir.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/WaitingChangesWindow.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using velmo::test::spinUntil;
using velmo::ui::VelmoRouterApp;
using State = velmo::app::ServerController::State;

namespace {

// An application over its own data folder and settings file.
class VelmoRouterAppTest : public ::testing::Test {
protected:
    // A temporary folder per test, holding the data folder and the settings file.
    velmo::test::TempDir dir;
    // Where the router config is saved, inside the data folder the environment uses.
    std::filesystem::path configFile = dir.path() / "VelmoRouter" / "router-config.json";

    // Reads the file from disk, so it shows what was saved, not the in-memory config.
    bool configHasAlias(const std::string& alias) const {
        auto config = velmo::core::loadRouterConfig(configFile);
        return config && config->aliases.count(alias) == 1;
    }
    // Keeps the event loop running for a fixed time, to show that nothing happens during it.
    static void spinFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // The second argument always returns a successful Result, so the key store does not depend on
    // the host machine.
    std::unique_ptr<velmo::app::AppEnvironment> environment() {
        return std::make_unique<velmo::app::AppEnvironment>(
            velmo::core::PersistenceService(dir.path() / "VelmoRouter"),
            [] {
                return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("test-machine");
            },
            QString::fromStdString((dir.path() / "settings.ini").string()));
    }
};

}  // namespace

// Quits when keepServing is false, there is no tray, or the tray icon is turned off; unset values
// act as true. E.g. {true, true, true, false}: serving is kept but the icon is off, so closing
// quits.
TEST_F(VelmoRouterAppTest, LastWindowRuleFollowsKeepServingWhenClosedAndTheTray) {
    struct Case {
        std::optional<bool> keepServing;  // none: never written
        bool tray;
        bool quits;
        std::optional<bool> trayIconShown = std::nullopt;  // none: never written
    };
    // Without a tray icon (none on the desktop, or turned off in Settings) there is no way back to
    // a server left running: closing quits.
    const Case cases[] = {
        {std::nullopt, true, false},       {true, true, false},      {false, true, true},
        {std::nullopt, false, true},       {true, false, true},      {true, true, true, false},
        {std::nullopt, true, true, false}, {true, true, false, true}};
    for (const Case& c : cases) {
        // A folder per case, so settings written by one case cannot reach the next.
        velmo::test::TempDir own;
        VelmoRouterApp app(
            std::make_unique<velmo::app::AppEnvironment>(
                velmo::core::PersistenceService(own.path() / "VelmoRouter"),
                [] { return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("m"); },
                QString::fromStdString((own.path() / "settings.ini").string())),
            [tray = c.tray] { return tray; });
        if (c.keepServing) app.environment().settings().setKeepServingWhenClosed(*c.keepServing);
        if (c.trayIconShown) app.environment().settings().setMenuBarExtraEnabled(*c.trayIconShown);
        EXPECT_EQ(app.shouldQuitAfterLastWindowClosed(), c.quits);

        // Created before the window closes, so a quit triggered by the close is counted.
        QSignalSpy finished(&app, &VelmoRouterApp::quitFinished);
        app.openMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
        app.mainWindow()->close();
        // The closed window is released with deferred deletion; flushing it lets mainWindow()
        // become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(app.mainWindow(), nullptr);
        if (c.quits) {
            // The spy must reach one, so the quit completes without the caller doing anything
            // more.
            EXPECT_TRUE(spinUntil([&] { return finished.count() == 1; }));
            // Nothing waited: no window asked anything.
            EXPECT_EQ(app.waitingChangesWindow(), nullptr);
        } else
            EXPECT_FALSE(app.isQuitting());
    }
}

// After the window is closed and deleted, the tray's Open item builds and shows a new one.
TEST_F(VelmoRouterAppTest, OpenFromTheTrayBringsBackAClosedWindow) {
    VelmoRouterApp app(environment(), [] { return true; });
    app.openMainWindow();
    QPointer<velmo::ui::MainWindow> first = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    app.openMainWindow();  // already open: the same window
    EXPECT_EQ(app.mainWindow(), first);

    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first.isNull());
    EXPECT_FALSE(app.isQuitting());

    app.menuBarExtra().openItem().trigger();
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_TRUE(app.mainWindow()->isVisible());
}

TEST_F(VelmoRouterAppTest, OneSettingsWindowOpenedFromEveryPlace) {
    // Kept outside the scope to observe that destroying the app deletes its Settings window.
    QPointer<velmo::ui::SettingsView> kept;
    {
        VelmoRouterApp app(environment(), [] { return true; });
        app.openMainWindow();
        velmo::ui::MainWindow* window = app.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(app.settingsWindow(), nullptr);

        // The gear of the sidebar (the screens' opener) builds the window; the menu bar's
        // Ctrl+, and a direct call bring the same one to the front.
        QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("openSettings")),
                          Qt::LeftButton);
        QPointer<velmo::ui::SettingsView> first = app.settingsWindow();
        ASSERT_FALSE(first.isNull());
        EXPECT_TRUE(first->isVisible());
        window->activateWindow();
        // Window shortcuts need the window active, hence activateWindow first.
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        app.openSettings();
        EXPECT_EQ(app.settingsWindow(), first);

        // Closing deletes it; the next opening builds a new one, which the application deletes
        // when it ends.
        first->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(app.settingsWindow(), nullptr);
        EXPECT_FALSE(app.isQuitting());
        app.openSettings();
        kept = app.settingsWindow();
        ASSERT_FALSE(kept.isNull());
    }
    // The QPointer nulls once the app, leaving the scope, deletes its Settings window.
    EXPECT_TRUE(kept.isNull());
}

// The first app never writes autoStartServer, so opening its window leaves the server stopped.
TEST_F(VelmoRouterAppTest, AutoStartRunsWhenTheWindowComesOnScreen) {
    {
        VelmoRouterApp app(environment(), [] { return true; });
        app.openMainWindow();  // "autoStartServer" unset: off
        EXPECT_EQ(app.environment().server().state(), State::stopped());
    }
    VelmoRouterApp app(environment(), [] { return true; });
    auto& server = app.environment().server();
    app.environment().settings().setAutoStartServer(true);
    app.environment().settings().setServerPort(velmo::test::freeLoopbackPort());
    app.openMainWindow();
    // Opening the window starts the server at once; the state is already starting on return.
    EXPECT_EQ(server.state().kind, State::Kind::starting);
    ASSERT_TRUE(spinUntil([&] { return server.state().kind != State::Kind::starting; }));
    ASSERT_EQ(server.state().kind, State::Kind::running) << server.state().message;

    // Shown again while running: nothing new starts.
    app.mainWindow()->hide();
    // Running already, so showing again starts nothing new.
    app.openMainWindow();
    EXPECT_EQ(server.state().kind, State::Kind::running);

    // Quit stops the server and reports only once it has ended.
    QSignalSpy finished(&app, &VelmoRouterApp::quitFinished);
    // quit() hides the window at once, but quitFinished waits until the server has stopped.
    app.quit();
    EXPECT_FALSE(app.mainWindow()->isVisible());
    EXPECT_EQ(finished.count(), 0);
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(server.state(), State::stopped());
}

// Auto-start also applies when the last start failed: after a refused port and a valid new one,
// showing the window again reaches running.
TEST_F(VelmoRouterAppTest, AutoStartRetriesAfterAFailure) {
    VelmoRouterApp app(environment(), [] { return true; });
    auto& server = app.environment().server();
    app.environment().settings().setAutoStartServer(true);
    app.environment().settings().setServerPort(70000);  // refused
    app.openMainWindow();
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::failed; }));
    app.environment().settings().setServerPort(velmo::test::freeLoopbackPort());
    app.mainWindow()->hide();
    app.openMainWindow();
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == State::Kind::running; }));
}

TEST_F(VelmoRouterAppTest, ASecondLaunchRaisesTheFirstAndEnds) {
    VelmoRouterApp app(environment(), [] { return true; });
    velmo::ui::SingleInstance instance;  // the user's runtime folder of this test run
    ASSERT_EQ(instance.claim(), velmo::ui::SingleInstance::Role::primary);
    // A second launch's request is routed to openMainWindow, which builds and shows the window.
    QObject::connect(&instance, &velmo::ui::SingleInstance::activationRequested, &app,
                     &VelmoRouterApp::openMainWindow);
    ASSERT_EQ(app.mainWindow(), nullptr);

    QProcess second;
    // The second process finds the primary, asks it to activate, and exits with code 0; its stderr
    // is printed only on failure.
    second.start(QStringLiteral(VELMO_BINARY), {});
    ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }))
        << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_TRUE(app.mainWindow()->isVisible());
}

// Quit (here the File menu's) while a change waits for the folder: the window says so, and the change is
// saved, and the application quits, as soon as the folder is free, with nothing pressed.
TEST_F(VelmoRouterAppTest, QuitWhileAChangeWaitsSavesItOnceTheFolderIsFree) {
    VelmoRouterApp app(environment(), [] { return true; });
    app.openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    // Holds the data folder so the config change cannot be saved yet.
    auto held = std::make_unique<velmo::test::ForeignFolderLock>(dir.path() / "VelmoRouter");
    ASSERT_TRUE(held->held());
    // setAlias succeeds while the folder is held; only the write to disk waits.
    ASSERT_TRUE(app.environment().routerConfig().setAlias("fast", "openai/gpt-x"));

    QSignalSpy finished(&app, &VelmoRouterApp::quitFinished);
    QAction* quit = nullptr;
    // The Quit action is found by its text among the window's children; the last match wins.
    for (QAction* action : app.mainWindow()->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Quit")) quit = action;
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    EXPECT_FALSE(app.mainWindow()->isVisible());
    QPointer<velmo::ui::WaitingChangesWindow> window = app.waitingChangesWindow();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    // A second launch, or Quit again, brings the same window forward.
    app.openMainWindow();
    app.quit();
    EXPECT_EQ(app.waitingChangesWindow(), window);

    // 1200 ms with the folder held: no quit and no save.
    spinFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(configHasAlias("fast"));
    // Freeing the folder lets the waiting save run and the quit finish, with no button pressed.
    held.reset();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(configHasAlias("fast"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Closing the last window (when that quits) asks the same; quitting without the change leaves the
// file as it was, also once the folder is free and the application is gone.
TEST_F(VelmoRouterAppTest, QuittingWithoutTheWaitingChangesLeavesTheFileAsItWas) {
    // create_directories returns false when the folder already exists, hence the is_directory
    // fallback.
    ASSERT_TRUE(std::filesystem::create_directories(configFile.parent_path()) ||
                std::filesystem::is_directory(configFile.parent_path()));
    {
        VelmoRouterApp app(environment(), [] { return true; });
        // With serving not kept, closing the last window quits, which raises the same waiting
        // window.
        app.environment().settings().setKeepServingWhenClosed(false);
        ASSERT_TRUE(app.environment().routerConfig().setAlias("kept", "openai/gpt-x"));
        // Taken after "kept" was saved while the folder was free, as the file's state to compare
        // against.
        const std::string before = velmo::test::readAll(configFile);
        app.openMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
        auto held = std::make_unique<velmo::test::ForeignFolderLock>(dir.path() / "VelmoRouter");
        ASSERT_TRUE(app.environment().routerConfig().setAlias("fast", "openai/gpt-x"));

        QSignalSpy finished(&app, &VelmoRouterApp::quitFinished);
        app.mainWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        velmo::ui::WaitingChangesWindow* window = app.waitingChangesWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(finished.count(), 0);
        auto* button = window->findChild<QPushButton*>(QStringLiteral("quitWithoutSaving"));
        // One Tab moves focus to the quitWithoutSaving button; Space presses it.
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        held.reset();
        // 300 ms after the folder is freed gives any late save time to run, and the file must
        // still match.
        spinFor(std::chrono::milliseconds(300));
        EXPECT_EQ(velmo::test::readAll(configFile), before);
    }
    EXPECT_FALSE(configHasAlias("fast"));
    EXPECT_TRUE(configHasAlias("kept"));
}

// The session ends (SIGTERM) while the window waits: nothing is asked any more, and what can still
// be saved is saved as the application goes.
TEST_F(VelmoRouterAppTest, TheSessionsEndAsksNothingAndStillSavesWhatItCan) {
    // Held in a unique_ptr so the app can be destroyed while the folder is still held.
    auto app = std::make_unique<VelmoRouterApp>(environment(), [] { return true; });
    auto held = std::make_unique<velmo::test::ForeignFolderLock>(dir.path() / "VelmoRouter");
    ASSERT_TRUE(app->environment().routerConfig().setAlias("fast", "openai/gpt-x"));
    QSignalSpy finished(app.get(), &VelmoRouterApp::quitFinished);
    app->quit();
    ASSERT_NE(app->waitingChangesWindow(), nullptr);
    // Ending the session closes the waiting window and lets the quit finish without an answer.
    app->endSession();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->waitingChangesWindow(), nullptr);
    // app.reset() on this thread starts while the folder is still held; another thread frees it
    // 300 ms later. The alias found on disk afterwards shows the change was still saved.
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    app.reset();
    release.join();
    EXPECT_TRUE(configHasAlias("fast"));
}

// Removing every display variable leaves the binary no GUI platform; it must exit normally with
// code 1 and mention --serve on stderr.
TEST(Main, WithoutADisplayTheProgramSaysHowToServeHeadless) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELMO_BINARY), {});
    ASSERT_TRUE(spinUntil([&] { return program.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("--serve"));
}
