/*
 * Tests the three JSON-backed stores, which share one PersistenceService in a temporary folder.
 * The cases cover what each edit writes, and show that a file that cannot be parsed or read blocks
 * every edit and is left untouched. An edit whose save fails is rolled back and its change signal
 * withheld. While another process holds the data folder's lock, edits show at once and report a
 * waiting message, and they are written later by retries run from the Qt event loop or when the
 * store is destroyed.
 */
#include "app/AppearanceStore.h"
#include "app/LocalKeysStore.h"
#include "app/RouterConfigStore.h"
#include "app/SaveRetry.h"

#include "core/text/Concat.h"
#include "core/time/Clock.h"
#include "core/time/Iso8601.h"
#include "support/FolderLockFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace velmo;
using velmo::app::AppearanceStore;
using velmo::app::LocalKeysStore;
using velmo::app::RouterConfigStore;
using velmo::core::PersistenceService;
using velmo::test::readAll;
using velmo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes untranslated, so later comparisons against readAll are exact.
void writeAll(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

fs::perms permsOf(const fs::path& p) {
    // Masks off the set-id and sticky bits, so the result compares directly with plain owner bits.
    return fs::status(p).permissions() & fs::perms::all;
}

// Counts the emissions of one signal (delivered directly: sender and receiver share the thread).
template <typename Object, typename Signal>
std::shared_ptr<int> countSignal(Object* o, Signal signal) {
    // The counter is shared between the returned pointer and the lambda, so it stays valid
    // whichever of them goes first.
    auto n = std::make_shared<int>(0);
    // Passing o as context drops the connection when the object is destroyed. With sender and
    // receiver on the test thread, the slot runs inside the emit, so counts are current right
    // after each call.
    QObject::connect(o, signal, o, [n] { ++*n; });
    return n;
}

// Runs the event loop for `time`: long enough for a few retries of a waiting save.
void spinFor(std::chrono::milliseconds time) {
    // Runs until the deadline whether or not events arrive, processing for at most 20 ms on each
    // pass.
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop until `done` holds (the bound only keeps a broken test from hanging).
bool spinUntil(const std::function<bool()>& done) {
    // The 30-second limit only bounds the wait. The final call to done reports whether the
    // condition held, so a timeout shows up as a failed ASSERT.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class JSONStoresTest : public ::testing::Test {
protected:
    TempDir m_tmp;
    PersistenceService m_persistence{m_tmp.path() / "VelmoRouter"};
    // The three file paths come from the same persistence the stores use, so the tests check the
    // very files the stores write.
    fs::path m_keysFile = m_persistence.fileURL(PersistenceService::kLocalKeysFile);
    fs::path m_configFile = m_persistence.fileURL(PersistenceService::kRouterConfigFile);
    fs::path m_appearanceFile = m_persistence.fileURL(PersistenceService::kAppearanceFile);
};

}  // namespace

TEST_F(JSONStoresTest, LocalKeysPersistEveryChangeAndNeverTheToken) {
    LocalKeysStore store(m_persistence);
    auto changed = countSignal(&store, &LocalKeysStore::keysChanged);
    EXPECT_FALSE(fs::exists(m_keysFile));
    EXPECT_FALSE(store.hasEnabledKey());

    // An empty name is replaced by Untitled key, while a single space is kept as written. create
    // returns the token itself, which is the only place the token appears.
    const std::string token = store.create("").value();
    const std::string blank = store.create(" ").value();
    ASSERT_EQ(store.keys().size(), 2u);
    EXPECT_EQ(store.keys()[0].name, "Untitled key");
    EXPECT_EQ(store.keys()[1].name, " ");
    EXPECT_EQ(*changed, 2);
    EXPECT_TRUE(store.hasEnabledKey());
    // The keys file is created readable and writable by its owner only.
    EXPECT_EQ(permsOf(m_keysFile), fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = readAll(m_keysFile);
    // The file must contain the token's hash but never the token.
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find(core::APIKeyRecord::hash(token)), std::string::npos);

    // An unknown id changes and writes nothing.
    fs::remove(m_keysFile);
    // With the file removed first, any write caused by this unknown id would show up as a new
    // file.
    store.setEnabled(false, "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(fs::exists(m_keysFile));
    EXPECT_EQ(*changed, 2);

    store.setEnabled(false, store.keys()[0].id);
    store.setEnabled(false, store.keys()[1].id);
    EXPECT_FALSE(store.hasEnabledKey());
    const std::string revoked = store.keys()[0].id;
    store.revoke(revoked);
    // Two disables and one revoke add three signals to the earlier two, for a total of five.
    EXPECT_EQ(*changed, 5);

    LocalKeysStore reloaded(m_persistence);
    ASSERT_EQ(reloaded.keys().size(), 1u);
    // Revoking the first key leaves only the blank-named one, which is found again by its hash
    // after the reload and is still disabled.
    EXPECT_EQ(reloaded.keys()[0].tokenHash, core::APIKeyRecord::hash(blank));
    EXPECT_FALSE(reloaded.keys()[0].enabled);
}

TEST_F(JSONStoresTest, AKeysFileThatCannotBeUsedIsReportedAndNeverOverwritten) {
    // Valid JSON, but its one entry carries only an id and a name, so the whole list is rejected
    // instead of being read.
    const std::string bad = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"x"}])";
    writeAll(m_keysFile, bad);
    LocalKeysStore store(m_persistence);
    EXPECT_TRUE(store.keys().empty());
    // The load failure is kept as lastError, so every later edit can refuse with the same message.
    ASSERT_TRUE(store.lastError());
    EXPECT_NE(store.lastError()->find("is not a valid key list"), std::string::npos) << *store.lastError();

    // Every edit fails with that error and the file stays as it is.
    auto created = store.create("new");
    ASSERT_FALSE(created);
    // Each refused edit returns exactly the stored load error.
    EXPECT_EQ(created.error().message, *store.lastError());
    EXPECT_FALSE(store.revoke("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_FALSE(store.setEnabled(false, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(store.keys().empty());
    // None of the refused calls touched the file.
    EXPECT_EQ(readAll(m_keysFile), bad);

    // Once the user removes the file, the next edit works and the error clears.
    fs::remove(m_keysFile);
    auto errorChanges = countSignal(&store, &LocalKeysStore::lastErrorChanged);
    // With the file gone, create succeeds, writes a fresh file and clears the error with a single
    // lastErrorChanged.
    ASSERT_TRUE(store.create("new"));
    EXPECT_EQ(store.lastError(), std::nullopt);
    EXPECT_EQ(*errorChanges, 1);
    EXPECT_EQ(core::loadLocalKeys(m_keysFile)->size(), 1u);

    // A file that cannot be read at all (its folder is a file) is no empty list either.
    writeAll(m_tmp.path() / "file", "x");
    // The root path here is a regular file, so the keys file under it cannot be read at all. This
    // is reported as an error rather than as an empty list, and create is refused.
    LocalKeysStore unreadable(PersistenceService(m_tmp.path() / "file"));
    ASSERT_TRUE(unreadable.lastError());
    EXPECT_NE(unreadable.lastError()->find("could not be read"), std::string::npos);
    EXPECT_FALSE(unreadable.create("k"));
}

TEST_F(JSONStoresTest, ALocalKeyChangeWhoseSaveFailsIsNotMade) {
    LocalKeysStore store(m_persistence);
    ASSERT_TRUE(store.create("laptop"));
    const auto before = store.keys();
    auto changed = countSignal(&store, &LocalKeysStore::keysChanged);

    // The data folder disappears: no save can succeed, so no change may be shown as done (a
    // "revoked" key would otherwise keep working at every start).
    fs::remove_all(m_persistence.rootDirectory());
    // Removing the root folder makes every save fail. revoke returns that failure, and the same
    // message becomes lastError.
    auto revoked = store.revoke(before[0].id);
    ASSERT_FALSE(revoked);
    EXPECT_NE(revoked.error().message.find("could not be saved"), std::string::npos)
        << revoked.error().message;
    EXPECT_EQ(store.lastError(), revoked.error().message);
    EXPECT_FALSE(store.setEnabled(false, before[0].id));
    EXPECT_FALSE(store.create("phone"));
    // The in-memory list is unchanged and keysChanged never fired, so no failed change is visible.
    EXPECT_EQ(store.keys(), before);
    EXPECT_EQ(*changed, 0);

    // Once the folder is recreated, the same revoke succeeds, emits once and clears the error.
    fs::create_directories(m_persistence.rootDirectory());
    ASSERT_TRUE(store.revoke(before[0].id));
    EXPECT_TRUE(store.keys().empty());
    EXPECT_EQ(store.lastError(), std::nullopt);
    EXPECT_EQ(*changed, 1);
}

// While another process holds the data folder's lock, edits never wait for it: each is shown at
// once, the stores say they are not saved yet, and the latest state of each is written as soon as
// the folder is free.
TEST_F(JSONStoresTest, EditsWhileAnotherProcessKeepsTheFolderBusyAreShownAndSavedOnceItIsFree) {
    LocalKeysStore keys(m_persistence);
    ASSERT_TRUE(keys.create("laptop"));
    RouterConfigStore config(m_persistence);
    ASSERT_TRUE(config.setAlias("fast", "openai/gpt-x"));
    AppearanceStore appearance(m_persistence);
    appearance.setFontSize(14);
    const std::string keysText = readAll(m_keysFile), configText = readAll(m_configFile),
                      appearanceText = readAll(m_appearanceFile);
    auto keysChanged = countSignal(&keys, &LocalKeysStore::keysChanged);
    auto configChanged = countSignal(&config, &RouterConfigStore::configChanged);

    // ForeignFolderLock holds the data folder's lock the way another process would. Until it is
    // released, every save waits.
    velmo::test::ForeignFolderLock held(m_persistence.rootDirectory());
    ASSERT_TRUE(held.held());
    // This is the message each store must report while its save waits on the lock.
    const std::string waiting = app::SaveRetry::waitingMessage(m_persistence.rootDirectory());
    ASSERT_TRUE(keys.create("phone"));
    ASSERT_TRUE(config.setAlias("quick", "anthropic/claude-x"));
    ASSERT_TRUE(config.toggleFavorite("openai/gpt-x"));
    appearance.setFontSize(15);
    appearance.setFontSize(16);
    EXPECT_EQ(keys.keys().size(), 2u);
    EXPECT_EQ(config.config().aliases.size(), 2u);
    EXPECT_EQ(appearance.fontSize(), 16);
    // The change signals fire for each edit that is shown, even though nothing was written: one
    // for create, and two for the alias and the favorite.
    EXPECT_EQ(*keysChanged, 1);
    EXPECT_EQ(*configChanged, 2);
    for (const auto* error : {&keys.lastError(), &config.lastError(), &appearance.lastError()})
        EXPECT_EQ(*error, waiting);

    // Retries while the folder stays busy write nothing and drop nothing.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(readAll(m_keysFile), keysText);
    EXPECT_EQ(readAll(m_configFile), configText);
    EXPECT_EQ(readAll(m_appearanceFile), appearanceText);
    EXPECT_EQ(keys.lastError(), waiting);

    // Releasing the lock lets the next retry write. spinUntil waits until all three errors have
    // cleared.
    held.release();
    ASSERT_TRUE(
        spinUntil([&] { return !keys.lastError() && !config.lastError() && !appearance.lastError(); }));
    // Each file must hold the latest in-memory state in the store's own encoding, so intermediate
    // states such as font size 15 never need to reach the disk.
    EXPECT_EQ(readAll(m_keysFile), PersistenceService::encode(core::toJson(keys.keys())));
    EXPECT_EQ(readAll(m_configFile), PersistenceService::encode(core::toJson(config.config())));
    EXPECT_EQ(AppearanceStore(m_persistence).fontSize(), 16);
    // The successful retry adds no change signals, so the total stays at the three counted while
    // waiting.
    EXPECT_EQ(*keysChanged + *configChanged, 3);
}

// A waiting change whose save fails once the folder is free is undone and said so; a store
// destroyed with a change still waiting (at quit) writes it then.
TEST_F(JSONStoresTest, AWaitingChangeIsUndoneWhenItsSaveFailsAndWrittenWhenTheStoreGoes) {
    RouterConfigStore config(m_persistence);
    ASSERT_TRUE(config.setAlias("fast", "openai/gpt-x"));
    // saved is the state that reached the file before the lock was taken.
    const auto saved = config.config();
    // Held through a unique_ptr so that reset can release the lock mid-test and a new lock can be
    // taken later.
    auto held = std::make_unique<velmo::test::ForeignFolderLock>(m_persistence.rootDirectory());
    ASSERT_TRUE(held->held());
    ASSERT_TRUE(config.setAlias("quick", "anthropic/claude-x"));
    // Meanwhile the file becomes a link, which a save never replaces.
    fs::rename(m_configFile, m_tmp.path() / "elsewhere.json");
    // The config file becomes a symbolic link to its moved contents, so the save that runs after
    // the release fails on it.
    fs::create_symlink(m_tmp.path() / "elsewhere.json", m_configFile);
    held.reset();
    // After the release, the failed save rolls the store back to saved. The error names the file
    // and says that the waiting changes were undone, and the link stays in place.
    ASSERT_TRUE(spinUntil([&] { return config.config() == saved; }));
    ASSERT_TRUE(config.lastError());
    EXPECT_NE(config.lastError()->find("could not be saved to " + m_configFile.string()), std::string::npos)
        << *config.lastError();
    EXPECT_NE(config.lastError()->find("The changes not saved yet were undone."), std::string::npos)
        << *config.lastError();
    EXPECT_TRUE(fs::is_symlink(m_configFile));

    // The store goes before any retry ran (the application quits): its destruction writes.
    auto keys = std::make_unique<LocalKeysStore>(m_persistence);
    // The lock is taken again before create, so that save waits. Releasing it without spinning the
    // loop runs no retry, which is why no file exists yet.
    held = std::make_unique<velmo::test::ForeignFolderLock>(m_persistence.rootDirectory());
    ASSERT_TRUE(keys->create("at quit"));
    held.reset();
    EXPECT_FALSE(fs::exists(m_keysFile));
    // Destroying the store writes the waiting key right away, and loadLocalKeys then finds it.
    keys.reset();
    ASSERT_EQ(core::loadLocalKeys(m_keysFile).value().size(), 1u);
    EXPECT_EQ(core::loadLocalKeys(m_keysFile).value()[0].name, "at quit");
}

// A lock file that cannot serve fails every store's save at once with an error that names it and
// says what is wrong.
TEST_F(JSONStoresTest, ALockFileThatCannotServeIsNamedByEveryStore) {
    const fs::path folder = m_persistence.rootDirectory();
    // Each bad lock-file fixture is built in the data folder with new stores, so no earlier error
    // carries over into the next case.
    for (const auto& bad : velmo::test::badLockFiles()) {
        LocalKeysStore keys(m_persistence);
        RouterConfigStore config(m_persistence);
        AppearanceStore appearance(m_persistence);
        // The lock file left by the previous case is removed before the fixture makes its own.
        fs::remove_all(folder / core::DataFolderLock::kFileName);
        bad.make(folder);
        // Every error must contain this phrase: the lock file's full path followed by the
        // fixture's description of the problem.
        const std::string named =
            core::text::concat({"(the data folder's lock file ",
                                (folder / core::DataFolderLock::kFileName).string(), " ", bad.problem});
        const auto created = keys.create("k");
        const auto aliased = config.setAlias("a", "openai/gpt-x");
        appearance.setAccent(core::AccentChoice::violet);
        // Restores the owner's access to the folder before the checks, so the next case can build
        // in it.
        fs::permissions(folder, fs::perms::owner_all);
        ASSERT_FALSE(created) << bad.name;
        ASSERT_FALSE(aliased) << bad.name;
        ASSERT_TRUE(appearance.lastError()) << bad.name;
        for (const std::string& message :
             {created.error().message, aliased.error().message, *appearance.lastError()})
            EXPECT_NE(message.find(named), std::string::npos) << bad.name << ": " << message;
        // The failed saves were not applied, so the stores stay empty.
        EXPECT_TRUE(keys.keys().empty());
        EXPECT_TRUE(config.config().aliases.empty());
    }
}

TEST_F(JSONStoresTest, ARoutingFileThatCannotBeUsedIsReportedAndNeverOverwritten) {
    // favoriteIDs is missing, so the whole routing file is rejected.
    const std::string bad = R"({"aliases":{"fast":"openai/gpt-x"},"disabledIDs":[],"fallbackChains":{}})";
    writeAll(m_configFile, bad);
    RouterConfigStore store(m_persistence);
    // While reporting the file as invalid, the store holds an empty default config.
    EXPECT_EQ(store.config(), core::RouterConfig{});
    ASSERT_TRUE(store.lastError());
    EXPECT_NE(store.lastError()->find("is not a valid routing configuration"), std::string::npos);

    auto refused = store.toggleFavorite("openai/gpt-x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, *store.lastError());
    EXPECT_FALSE(store.setAlias("quick", "openai/gpt-x"));
    EXPECT_FALSE(store.setConfig(core::RouterConfig{}));
    // Import is refused too, so the file keeps its contents.
    EXPECT_FALSE(store.importData(core::exportRouterConfig(core::RouterConfig{})));
    EXPECT_EQ(readAll(m_configFile), bad);

    // The user repairs the file: the next edit applies to what it now holds.
    writeAll(m_configFile, R"({"aliases":{"fast":"openai/gpt-x"},"disabledIDs":[],"fallbackChains":{},)"
                           R"("favoriteIDs":[]})");
    // After the user repairs the file on disk, toggleFavorite works from what the file now holds,
    // keeps its alias, saves and clears the error.
    ASSERT_TRUE(store.toggleFavorite("openai/gpt-x"));
    EXPECT_EQ(store.lastError(), std::nullopt);
    auto saved = core::loadRouterConfig(m_configFile);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->aliases.at("fast"), "openai/gpt-x");
    EXPECT_EQ(saved->favoriteIDs, std::set<std::string>{"openai/gpt-x"});
    // The rewritten file still has owner-only permissions.
    EXPECT_EQ(permsOf(m_configFile), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JSONStoresTest, ADamagedRoutingFileIsNeitherExportedNorLostWhenAConfirmedImportReplacesIt) {
    class FixedClock : public core::Clock {
    public:
        // A fixed clock makes the name given to a damaged file predictable. Clock::install routes
        // time through it until nullptr is installed at the end.
        core::SystemTime now() const override { return *core::parseISO8601("2025-03-01T09:30:05Z"); }
    } clock;
    core::Clock::install(&clock);
    const std::string bad = R"({"aliases":{"fast":"openai/gpt-x"}, truncated)";
    writeAll(m_configFile, bad);
    RouterConfigStore store(m_persistence);
    // A file that does not even parse sets fileNeedsRepair.
    ASSERT_TRUE(store.fileNeedsRepair());

    // Nothing to export: the store holds an empty stand-in, not the user's rules.
    auto exported = store.exportData();
    // Export is refused and names the file, because the store's empty config is not the user's
    // rules.
    ASSERT_FALSE(exported);
    EXPECT_NE(exported.error().message.find("not exported"), std::string::npos);
    EXPECT_NE(exported.error().message.find(m_configFile.string()), std::string::npos);

    core::RouterConfig imported;
    imported.setAlias("quick", "anthropic/claude-x");
    const std::string good = core::exportRouterConfig(imported);
    // Unconfirmed, or a file that is not an export: nothing moves, nothing changes.
    EXPECT_FALSE(store.importData(good));
    auto invalid = store.importData("{}", RouterConfigStore::DamagedFile::moveAside);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "Not a valid Velmo Router config file.");
    EXPECT_EQ(readAll(m_configFile), bad);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_persistence.rootDirectory()), fs::directory_iterator()),
              1);

    // Confirmed: the damaged file is kept under a name of its own (the first one taken here).
    const fs::path aside = m_configFile.string() + ".damaged-20250301T093005Z";
    writeAll(aside, "an earlier damaged file");
    ASSERT_TRUE(store.importData(good, RouterConfigStore::DamagedFile::moveAside));
    EXPECT_EQ(readAll(aside), "an earlier damaged file");
    EXPECT_EQ(readAll(m_configFile.string() + ".damaged-20250301T093005Z-2"), bad);
    EXPECT_EQ(core::loadRouterConfig(m_configFile).value(), imported);
    EXPECT_EQ(store.config(), imported);
    EXPECT_EQ(store.lastError(), std::nullopt);
    // After the import the file is sound, so it no longer needs repair, and export returns exactly
    // the imported text.
    EXPECT_FALSE(store.fileNeedsRepair());
    EXPECT_EQ(store.exportData().value(), good);
    core::Clock::install(nullptr);
}

TEST_F(JSONStoresTest, ARoutingChangeWhoseSaveFailsIsNotMade) {
    RouterConfigStore store(m_persistence);
    ASSERT_TRUE(store.setDisabled(true, "xai/grok"));
    const auto before = store.config();
    auto changed = countSignal(&store, &RouterConfigStore::configChanged);
    fs::remove_all(m_persistence.rootDirectory());
    // With the folder gone, re-enabling fails. Both that call and the import below leave the
    // previous config in place and emit no signal.
    auto r = store.setDisabled(false, "xai/grok");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("could not be saved"), std::string::npos);
    EXPECT_EQ(store.lastError(), r.error().message);
    EXPECT_FALSE(store.importData(core::exportRouterConfig(core::RouterConfig{})));
    EXPECT_EQ(store.config(), before);
    EXPECT_EQ(*changed, 0);
}

TEST_F(JSONStoresTest, RouterConfigEditsSaveAndSignalExceptAnEmptyAlias) {
    RouterConfigStore store(m_persistence);
    auto changed = countSignal(&store, &RouterConfigStore::configChanged);
    // A name made only of whitespace is refused before any save, so there is no signal and no
    // file.
    store.setAlias(" \t ", "openai/gpt-x");
    EXPECT_EQ(*changed, 0);
    EXPECT_FALSE(fs::exists(m_configFile));

    store.removeAlias("absent");  // saves even when nothing changed
    EXPECT_EQ(*changed, 1);
    EXPECT_TRUE(fs::exists(m_configFile));

    // Name and target are trimmed of surrounding spaces. This call, setChain and setDisabled bring
    // the signal count to four.
    store.setAlias("  fast  ", " openai/gpt-x ");
    store.setChain("openai/gpt-x", {"anthropic/claude-x"});
    store.setDisabled(true, "xai/grok");
    EXPECT_EQ(*changed, 4);
    // Comparing parsed JSON ignores any formatting difference between the export and the stored
    // file.
    EXPECT_EQ(boost::json::parse(store.exportData().value()), boost::json::parse(readAll(m_configFile)));
    EXPECT_EQ(RouterConfigStore(m_persistence).config(), store.config());
}

TEST_F(JSONStoresTest, RouterConfigImportReplacesAllOrNothing) {
    RouterConfigStore store(m_persistence);
    store.setAlias("fast", "openai/gpt-x");
    const auto before = store.config();

    // This body has no favoriteIDs, so the import is refused and nothing changes. The valid empty
    // export below then replaces everything, both in memory and on disk.
    auto refused = store.importData(R"({"aliases":{},"disabledIDs":[],"fallbackChains":{}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Not a valid Velmo Router config file.");
    EXPECT_EQ(store.config(), before);

    ASSERT_TRUE(store.importData(core::exportRouterConfig(core::RouterConfig{})));
    EXPECT_EQ(store.config(), core::RouterConfig{});
    EXPECT_EQ(core::loadRouterConfig(m_configFile).value(), core::RouterConfig{});
}
