/*
 * Checks the dialog shown while changes wait for a folder another process has locked. SetUp saves
 * one alias, then takes the lock through a ForeignFolderLock and queues three more changes, which
 * the window lists. The first test reads the dialog as a screen reader would and drives it by
 * keyboard alone. The second releases the lock after turning the routing file into a symbolic
 * link, then checks the rows that report each store's outcome. The window is given the
 * environment's WaitingChanges, and each test checks whether that queue is empty to see whether
 * the waiting changes were dropped or written.
 */
#include "ui/shell/WaitingChangesWindow.h"

#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/RouterConfigStore.h"
#include "app/WaitingChanges.h"
#include "support/FolderLockFixtures.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <QAccessible>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using velmo::test::spinUntil;
using velmo::ui::WaitingChangesWindow;
namespace fs = std::filesystem;

namespace {

// Changes of the routing configuration, the local keys and a provider key, waiting for a folder
// another process holds.
class WaitingChangesWindowTest : public ::testing::Test {
protected:
    velmo::test::TestEnvironment env;
    fs::path folder = env.dir.path() / "VelmoRouter";
    std::unique_ptr<velmo::test::ForeignFolderLock> held;

    void SetUp() override {
        // Set before the lock is taken, so "kept" is written at once and is the one alias left
        // when the later changes are dropped.
        ASSERT_TRUE(env.environment.routerConfig().setAlias("kept", "openai/gpt-x"));
        // The lock must be held before the next three changes so that they wait instead of saving;
        // the assertion checks that the lock was really taken.
        held = std::make_unique<velmo::test::ForeignFolderLock>(folder);
        ASSERT_TRUE(held->held());
        ASSERT_TRUE(env.environment.routerConfig().setAlias("fast", "openai/gpt-x"));
        ASSERT_TRUE(env.environment.localKeys().create("laptop"));
        ASSERT_TRUE(env.environment.vault().setKey("sk-one", velmo::core::ProviderID::openai));
    }

    // The accessible texts of the window's parts, as a screen reader gets them.
    static QStringList accessibleTexts(QWidget& window) {
        QStringList texts;
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
        // Only the direct children of the dialog's accessible node are read, and invisible ones
        // are skipped, so a hidden label does not count as shown.
        for (int i = 0; i < root->childCount(); ++i) {
            QAccessibleInterface* child = root->child(i);
            if (!child->state().invisible) texts << child->text(QAccessible::Name);
        }
        return texts;
    }
};

}  // namespace

TEST_F(WaitingChangesWindowTest, SaysWhatWaitsAndWhyAndIsOperatedFromTheKeyboard) {
    WaitingChangesWindow window(env.environment.waitingChanges());
    QSignalSpy accepted(&window, &QDialog::accepted);
    window.show();
    // Waiting until the window is exposed makes the key clicks and accessible state below apply to
    // a window that is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&window);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("Changes not saved yet"));
    // The description names the locked folder, so the user can see what is held.
    EXPECT_TRUE(dialog->text(QAccessible::Description).contains(QString::fromStdString(folder.string())));
    const QStringList texts = accessibleTexts(window);
    for (const char* part :
         {"The routing configuration (router-config.json)", "The local API keys (local-keys.json)",
          "The provider keys of OpenAI (vault.vl)"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(part)))
            << part << " in " << texts.join(u'|').toStdString();
    const QString loses = QStringLiteral(
        "Quitting without saving loses the latest changes to the routing configuration, the local API keys "
        "and the provider keys of OpenAI.");
    EXPECT_TRUE(texts.contains(loses)) << texts.join(u'|').toStdString();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("quitWithoutSaving"));
    QAccessibleInterface* buttonFace = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(buttonFace->role(), QAccessible::Button);
    EXPECT_EQ(buttonFace->text(QAccessible::Name), QStringLiteral("Quit Without Saving"));
    EXPECT_EQ(buttonFace->text(QAccessible::Description), loses);

    // The window holds the focus: Return presses nothing, and Escape or closing end nothing.
    EXPECT_FALSE(button->hasFocus());
    // Neither key nor closing may accept or dismiss the dialog; the checks below confirm it stays
    // visible, unaccepted, and with its changes still waiting.
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_FALSE(env.environment.waitingChanges().empty());

    // A single Tab reaches the quit button, so it is the first part that takes focus.
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    // Pressing it drops the waiting changes: the queue empties and only the alias saved before the
    // lock remains, so "fast" was never written.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(env.environment.waitingChanges().empty());
    EXPECT_EQ(env.environment.routerConfig().config().aliases.size(), 1u);
}

// Rows follow the stores: a saved one says so; a failed one shows its store's sentence, and the
// window then waits for the user to read it.
TEST_F(WaitingChangesWindowTest, AFailedSaveStaysOnScreenAndTheButtonBecomesQuit) {
    WaitingChangesWindow window(env.environment.waitingChanges());
    QSignalSpy accepted(&window, &QDialog::accepted);
    window.show();
    // The routing file is moved away and replaced by a symbolic link to it; the test expects that
    // store's save to fail while the local keys save.
    const fs::path config = folder / "router-config.json";
    fs::rename(config, env.dir.path() / "elsewhere.json");
    fs::create_symlink(env.dir.path() / "elsewhere.json", config);
    // Releasing the lock lets the waiting changes be written; the wait below ends once every one
    // has been tried.
    held.reset();
    ASSERT_TRUE(spinUntil([&] { return env.environment.waitingChanges().empty(); }));
    // Lets the window handle what the stores reported before its texts are read.
    QCoreApplication::processEvents();

    // A failure keeps the dialog open instead of accepting it.
    EXPECT_EQ(accepted.count(), 0);
    const QStringList texts = accessibleTexts(window);
    EXPECT_TRUE(texts.contains(QStringLiteral("Some changes could not be saved")));
    EXPECT_TRUE(texts.contains(QStringLiteral("The local API keys (local-keys.json): saved.")))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(
        texts.filter(QStringLiteral("could not be saved to ") + QString::fromStdString(config.string()))
            .size() == 1)
        << texts.join(u'|').toStdString();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("quitWithoutSaving"));
    // After the saves the button reads Quit, and pressing it accepts the dialog.
    EXPECT_EQ(button->text(), QStringLiteral("Quit"));
    button->click();
    EXPECT_EQ(accepted.count(), 1);
}
