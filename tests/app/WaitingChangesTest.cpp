/*
 * Drives the environment's list of changes that wait while another process holds the data folder.
 * Each test builds the environment over a temporary folder, saves one alias, takes the folder lock
 * from outside, then makes one change in each of four stores. The tests then check what the list
 * reports, how releasing the lock lets the stores' retries empty it, what discard throws away, and
 * what finish or destroying the environment still writes. Progress is observed only by pumping
 * this thread's Qt event loop through spinUntil or spinFor. Files are compared as raw bytes before
 * and after.
 */
#include "app/WaitingChanges.h"

#include "app/AppEnvironment.h"
#include "app/AppearanceStore.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/RouterConfigStore.h"
#include "core/PersistenceService.h"
#include "support/FolderLockFixtures.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using velmo::app::AppEnvironment;
using velmo::app::WaitingChanges;
using velmo::core::PersistenceService;
using velmo::core::ProviderID;
using velmo::test::ForeignFolderLock;
using velmo::test::readAll;
using Store = WaitingChanges::Store;
namespace fs = std::filesystem;

namespace {

// Runs this thread's Qt events in slices of at most 20 ms until the condition holds or 30 seconds
// pass. The result is a final call of done(), so a condition met during the last slice still
// counts.
bool spinUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Pumps events for a fixed time even when nothing is expected, giving any pending retry a chance
// to write before files are compared.
void spinFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// An environment over its own data folder, one saved alias in it, and the folder held by another
// process while every store makes a change that then waits.
class WaitingChangesTest : public ::testing::Test {
protected:
    // Declared before m_persistence and m_env, which use its path; members are built in
    // declaration order.
    velmo::test::TempDir m_tmp;
    PersistenceService m_persistence{m_tmp.path() / "VelmoRouter"};
    // Held by pointer so a test can destroy the environment midway and observe what it writes at
    // the end of the session.
    std::unique_ptr<AppEnvironment> m_env = std::make_unique<AppEnvironment>(
        m_persistence,
        [] { return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("m"); },
        QString::fromStdString((m_tmp.path() / "settings.ini").string()));
    // Null until changeEverythingWhileHeld takes the lock.
    std::unique_ptr<ForeignFolderLock> m_held;

    fs::path file(std::string_view name) const { return m_persistence.fileURL(name); }

    // Returns the files' bytes from before the changes.
    std::map<std::string, std::string> changeEverythingWhileHeld() {
        // Saved while the folder is still free, so the config file holds this one alias before the
        // lock is taken.
        EXPECT_TRUE(m_env->routerConfig().setAlias("fast", "openai/gpt-x"));
        std::map<std::string, std::string> before;
        for (auto name : {PersistenceService::kRouterConfigFile, PersistenceService::kLocalKeysFile,
                          PersistenceService::kVaultFile, PersistenceService::kAppearanceFile})
            before[std::string(name)] = fs::exists(file(name)) ? readAll(file(name)) : "(none)";
        m_held = std::make_unique<ForeignFolderLock>(m_persistence.rootDirectory());
        EXPECT_TRUE(m_held->held());
        EXPECT_TRUE(m_env->routerConfig().setAlias("quick", "anthropic/claude-x"));
        EXPECT_TRUE(m_env->localKeys().create("laptop"));
        // Two of these keys are for the same provider; the last one, sk-three, is the one that
        // must reach the file after the wait.
        EXPECT_TRUE(m_env->vault().setKey("sk-one", ProviderID::openai));
        EXPECT_TRUE(m_env->vault().setKey("sk-two", ProviderID::anthropic));
        EXPECT_TRUE(m_env->vault().setKey("sk-three", ProviderID::openai));
        m_env->appearance().setFontSize(16);
        return before;
    }

    std::map<std::string, std::string> filesNow() const {
        std::map<std::string, std::string> now;
        for (auto name : {PersistenceService::kRouterConfigFile, PersistenceService::kLocalKeysFile,
                          PersistenceService::kVaultFile, PersistenceService::kAppearanceFile})
            now[std::string(name)] = fs::exists(file(name)) ? readAll(file(name)) : "(none)";
        return now;
    }
};

}  // namespace

TEST_F(WaitingChangesTest, ListsWhatWaitsAndFollowsTheStoresRetries) {
    WaitingChanges& changes = m_env->waitingChanges();
    EXPECT_TRUE(changes.empty());
    int changed = 0;
    // Connected before any change so every emission is counted.
    QObject::connect(&changes, &WaitingChanges::changed, [&] { ++changed; });
    changeEverythingWhileHeld();

    using Entry = WaitingChanges::Entry;
    // Each entry pairs a store with its sentence and its file. The vault sentence names each
    // provider that got a key once, although one provider got two.
    const std::vector<Entry> expected{
        {Store::routerConfig, "The routing configuration", file(PersistenceService::kRouterConfigFile)},
        {Store::localKeys, "The local API keys", file(PersistenceService::kLocalKeysFile)},
        {Store::vault, "The provider keys of OpenAI and Anthropic", file(PersistenceService::kVaultFile)},
        {Store::appearance, "The appearance settings", file(PersistenceService::kAppearanceFile)}};
    EXPECT_EQ(changes.waiting(), expected);
    EXPECT_EQ(changes.folder(), m_persistence.rootDirectory());
    // GE rather than EQ allows more than one signal per waiting store.
    EXPECT_GE(changed, 4);
    // A change that only waits reports no failure.
    EXPECT_EQ(changes.failure(Store::routerConfig), std::nullopt);

    m_held->release();
    // The list is expected to empty once the stores' retries succeed, and this loop gives the
    // events time to be delivered.
    ASSERT_TRUE(spinUntil([&] { return changes.empty(); }));
    for (Store s : {Store::routerConfig, Store::localKeys, Store::vault, Store::appearance})
        EXPECT_EQ(changes.failure(s), std::nullopt);
    EXPECT_EQ(
        velmo::core::loadRouterConfig(file(PersistenceService::kRouterConfigFile)).value().aliases.size(),
        2u);
    EXPECT_EQ(m_env->vault().store().loadKeys().value().at("openai"), "sk-three");
}

// A save that fails once the folder is free ends the wait with the store's own sentence.
TEST_F(WaitingChangesTest, AFailedSaveAfterTheWaitIsTheStoresSentence) {
    WaitingChanges& changes = m_env->waitingChanges();
    changeEverythingWhileHeld();
    const fs::path config = file(PersistenceService::kRouterConfigFile);
    // Moving the config away and leaving a symlink in its place makes the waiting save fail once
    // the folder is free, as the checks below expect.
    fs::rename(config, m_tmp.path() / "elsewhere.json");
    fs::create_symlink(m_tmp.path() / "elsewhere.json", config);
    m_held->release();
    // A failed save still takes the store off the list; the failure is kept apart from it and
    // queried per store.
    ASSERT_TRUE(spinUntil([&] { return changes.empty(); }));
    const auto failure = changes.failure(Store::routerConfig);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("could not be saved to " + config.string()), std::string::npos) << *failure;
    // The failure stays with its own store; the local keys saved normally.
    EXPECT_EQ(changes.failure(Store::localKeys), std::nullopt);
}

TEST_F(WaitingChangesTest, DiscardLeavesEveryFileAsItWas) {
    WaitingChanges& changes = m_env->waitingChanges();
    const auto before = changeEverythingWhileHeld();
    // Called while the lock is still held, so nothing has been written when the list is cleared.
    changes.discard();
    EXPECT_TRUE(changes.empty());
    m_held->release();
    // The lock is released and events are run so that any write still scheduled would happen
    // before the comparison.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(filesNow(), before);
    // The stores show what the files hold again.
    EXPECT_EQ(m_env->routerConfig().config().aliases.size(), 1u);
    EXPECT_TRUE(m_env->localKeys().keys().empty());
    EXPECT_TRUE(m_env->vault().redactedKeys().empty());
    // Nothing is left to write when the environment goes.
    m_env.reset();
    EXPECT_EQ(filesNow(), before);
}

// At the end of the session the environment writes what waits, waiting for the folder once for
// all the stores; what still cannot be written is dropped, and each store says so.
TEST_F(WaitingChangesTest, FinishWritesWhatItCanAndReportsTheRest) {
    WaitingChanges& changes = m_env->waitingChanges();
    const auto before = changeEverythingWhileHeld();
    // Waits up to 200 ms for the folder, once for all stores. The lock stays held, so every change
    // is lost and one sentence per store comes back in the list's order: index 0 is the router
    // config and index 2 the vault.
    const auto lost = changes.finish(std::chrono::milliseconds(200));
    ASSERT_EQ(lost.size(), 4u);
    EXPECT_NE(lost[0].find("The routing configuration could not be saved to"), std::string::npos) << lost[0];
    EXPECT_NE(lost[0].find("the latest changes are lost"), std::string::npos) << lost[0];
    EXPECT_NE(lost[2].find("The provider keys of OpenAI and Anthropic were not saved."), std::string::npos)
        << lost[2];
    EXPECT_TRUE(changes.empty());
    // The router config store went back to what its file holds, which is one alias.
    EXPECT_EQ(m_env->routerConfig().config().aliases.size(), 1u);
    m_held->release();
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(filesNow(), before);

    // Freed while the environment goes: everything is written.
    changeEverythingWhileHeld();
    // Releases the lock from another thread after 300 ms, so the folder frees while the destructor
    // below is waiting; the main thread is blocked in reset and cannot release it itself.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_held->release();
    });
    m_env.reset();
    release.join();
    // Every store was written: both aliases, one local key, and the font size in the appearance
    // file.
    EXPECT_EQ(
        velmo::core::loadRouterConfig(file(PersistenceService::kRouterConfigFile)).value().aliases.size(),
        2u);
    EXPECT_EQ(velmo::core::loadLocalKeys(file(PersistenceService::kLocalKeysFile)).value().size(), 1u);
    EXPECT_NE(readAll(file(PersistenceService::kAppearanceFile)).find("16"), std::string::npos);
}
