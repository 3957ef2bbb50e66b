#include "core/PersistenceService.h"

#include "core/text/Concat.h"
#include "support/FolderLockFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using namespace velmo::core;
using velmo::test::readAll;
using velmo::test::ScopedEnv;
using velmo::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::perms permsOf(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

// The open flags of this process's descriptor of `file` (from /proc/self/fdinfo), -1 when none.
int openFlagsOf(const fs::path& file) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != file) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string field; info >> field;)
            if (field == "flags:") {
                std::string octal;
                info >> octal;
                return static_cast<int>(std::stol(octal, nullptr, 8));
            }
    }
    return -1;
}

// This user's home folder as the password database gives it.
std::string passwordDatabaseHome() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

TEST(PersistenceService, DefaultLocationFollowsXDGThenHome) {
    // A relative folder would follow the working directory: such a $HOME counts as unset (the
    // password database answers), as such an XDG_DATA_HOME does.
    std::string passwdHome = fs::path(passwordDatabaseHome()).lexically_normal().string();
    while (passwdHome.size() > 1 && passwdHome.back() == '/') passwdHome.pop_back();
    ASSERT_FALSE(passwdHome.empty());
    const std::string passwdData = (fs::path(passwdHome) / ".local/share/VelmoRouter").string();
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/xdg/data", "/home/u", "/xdg/data/VelmoRouter"},
        {nullptr, "/home/u", "/home/u/.local/share/VelmoRouter"},
        {"", "/home/u", "/home/u/.local/share/VelmoRouter"},
        {"relative/dir", "/home/u", "/home/u/.local/share/VelmoRouter"},  // XDG: relative paths are ignored
        {nullptr, "relative/home", passwdData},
        {nullptr, ".", passwdData},
        {"relative/dir", "home", passwdData},
        {"/xdg/data", "relative/home", "/xdg/data/VelmoRouter"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto root = PersistenceService::defaultRootDirectory();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->string(), c.expected) << (c.xdg ? c.xdg : "(unset)") << ", " << c.home;
        EXPECT_TRUE(root->is_absolute());
    }
    {
        // The vault's machine entropy takes the same home folder.
        ScopedEnv home("HOME", "relative/home");
        EXPECT_EQ(PersistenceService::homeDirectory(), passwdHome);
    }
    // Without $HOME the password database answers.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto fromPasswd = PersistenceService::homeDirectory();
    ASSERT_TRUE(fromPasswd);
    EXPECT_FALSE(fromPasswd->empty());
}

TEST(PersistenceService, CreatesTheFolderPrivateAndLoadsNothing) {
    TempDir tmp;
    const fs::path root = tmp.path() / "share" / "VelmoRouter";
    PersistenceService p(root);
    EXPECT_EQ(p.rootDirectory(), root);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(permsOf(root), fs::perms::owner_all);
    EXPECT_EQ(permsOf(root.parent_path()), fs::perms::owner_all);
    EXPECT_TRUE(namesIn(root).empty());  // no file until a store changes something
    EXPECT_EQ(p.fileURL(PersistenceService::kRouterConfigFile), root / "router-config.json");

    auto missing = PersistenceService::readJSON(p.fileURL(PersistenceService::kLocalKeysFile));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileLoadError::Kind::missing);
}

TEST(PersistenceService, ReadsTellMissingUnreadableAndUndecodableApart) {
    TempDir tmp;
    std::ofstream(tmp.path() / "bad.json") << "{\"aliases\": ";
    std::ofstream(tmp.path() / "good.json") << "{\"a\": [1, 2]}";
    fs::create_directory(tmp.path() / "folder.json");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo.json").c_str(), 0600), 0);  // must not block the reader

    using K = FileLoadError::Kind;
    struct Case {
        const char* name;
        std::optional<K> error;
    } cases[] = {{"absent.json", K::missing},
                 {"folder.json", K::unreadable},
                 {"fifo.json", K::unreadable},
                 {"bad.json", K::undecodable},
                 {"good.json", std::nullopt}};
    for (const auto& c : cases) {
        auto r = PersistenceService::readJSON(tmp.path() / c.name);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, *c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, boost::json::parse(R"({"a":[1,2]})"));
        }
    }
}

TEST(PersistenceService, AtomicWriteReplacesWholeFilesPrivately) {
    TempDir tmp;
    const fs::path file = tmp.path() / "router-config.json";
    ASSERT_FALSE(PersistenceService::writeAtomically(file, "first"));
    ASSERT_FALSE(PersistenceService::writeAtomically(file, "second, longer content"));
    EXPECT_EQ(readAll(file), "second, longer content");
    EXPECT_EQ(permsOf(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"router-config.json"});
}

TEST(PersistenceService, FailedWriteLeavesTheOldContentAndNoTemporaryFile) {
    TempDir tmp;
    // The target is a non-empty folder: the rename must fail after the temporary file was written.
    const fs::path target = tmp.path() / "local-keys.json";
    fs::create_directories(target / "keep");
    EXPECT_TRUE(PersistenceService::writeAtomically(target, "[]"));
    EXPECT_TRUE(fs::is_directory(target / "keep"));
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"local-keys.json"});

    // A missing folder: nothing is created.
    EXPECT_TRUE(PersistenceService::writeAtomically(tmp.path() / "gone" / "x.json", "{}"));
    EXPECT_FALSE(fs::exists(tmp.path() / "gone"));
}

TEST(PersistenceService, SavesRefuseTextThatIsNotUTF8AndKeepTheOldFile) {
    TempDir tmp;
    const PersistenceService persistence(tmp.path() / "VelmoRouter");
    const auto lock = persistence.lock();
    ASSERT_TRUE(lock);
    ASSERT_FALSE(persistence.saveJSON(*lock, PersistenceService::kLocalKeysFile, boost::json::array{"good"}));
    const auto refused =
        persistence.saveJSON(*lock, PersistenceService::kLocalKeysFile, boost::json::array{"bad \xE9"});
    EXPECT_EQ(refused, std::errc::illegal_byte_sequence);
    EXPECT_EQ(readAll(persistence.fileURL(PersistenceService::kLocalKeysFile)), "[\n  \"good\"\n]\n");
}

TEST(PersistenceService, SharedEncoderIsPrettyAndSorted) {
    const auto text = PersistenceService::encode(boost::json::parse(R"({"b":1,"a":{"d":[],"c":"x/y"}})"));
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_LT(text.find("\"c\""), text.find("\"d\""));
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(PersistenceService::decode(text), boost::json::parse(R"({"a":{"c":"x/y","d":[]},"b":1})"));
}

// The folder's lock shuts out every other holder, in this process (a separate open) and in others,
// until it is released; a writer that cannot get it in time is told the folder is busy.
TEST(PersistenceService, TheFolderLockIsExclusiveAndAWaitThatRunsOutSaysTheFolderIsBusy) {
    using namespace std::chrono_literals;
    TempDir tmp;
    const PersistenceService persistence(tmp.path() / "VelmoRouter");
    auto held = persistence.lock();
    ASSERT_TRUE(held);
    const fs::path lockFile = persistence.rootDirectory() / ".lock";
    EXPECT_EQ(permsOf(lockFile), fs::perms::owner_read | fs::perms::owner_write);
    // Held open for writing (an exclusive flock on NFS needs it) and closed in a started program.
    const int flags = openFlagsOf(lockFile);
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(flags & O_CLOEXEC, 0);

    auto second = persistence.lock(50ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, DataFolderLock::Error::Kind::busy);
    EXPECT_EQ(second.error().description(),
              velmo::core::text::concat({"the data folder ", persistence.rootDirectory().string(),
                                         " is busy with another process's changes; try again in a moment"}));

    // Another process (a child with no lock of its own) is shut out too: exit status 1 = busy.
    const auto lockInChild = [&persistence] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto lock = persistence.lock(50ms);
            ::_exit(lock ? 0 : lock.error().kind == DataFolderLock::Error::Kind::busy ? 1 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(lockInChild(), 1);

    // A waiter gets the lock once the holder lets it go.
    {
        std::thread release([&held] {
            std::this_thread::sleep_for(100ms);
            const DataFolderLock gone = std::move(*held);
        });
        const auto waited = persistence.lock();
        release.join();
        EXPECT_TRUE(waited);
    }
    EXPECT_EQ(lockInChild(), 0);

    // No folder: no lock, and nothing is created.
    const auto missing = DataFolderLock::acquire(tmp.path() / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DataFolderLock::Error::Kind::fileSystem);
    EXPECT_FALSE(fs::exists(tmp.path() / "gone"));
    EXPECT_FALSE(PersistenceService(fs::path()).lock());
}

// Anything but a regular file we may write in the lock file's place is refused, and the error names
// the lock file and what is wrong with it; the thing itself is left where it is.
TEST(PersistenceService, AThingInTheLockFilesPlaceIsNamedAndLeftAlone) {
    for (const auto& bad : velmo::test::badLockFiles()) {
        TempDir tmp;
        const fs::path folder = tmp.path() / "VelmoRouter";
        const PersistenceService persistence(folder);
        bad.make(folder);
        const auto before = fs::symlink_status(folder / ".lock").type();

        const auto lock = persistence.lock(std::chrono::milliseconds(0));
        ASSERT_FALSE(lock) << bad.name;
        EXPECT_EQ(lock.error().kind, DataFolderLock::Error::Kind::lockFile) << bad.name;
        EXPECT_EQ(lock.error().lockFile(), folder / ".lock");
        EXPECT_NE(lock.error().description().find(velmo::core::text::concat(
                      {"the data folder's lock file ", (folder / ".lock").string(), " ", bad.problem})),
                  std::string::npos)
            << bad.name << ": " << lock.error().description();
        EXPECT_EQ(fs::symlink_status(folder / ".lock").type(), before) << bad.name;
        fs::permissions(folder, fs::perms::owner_all);
    }
}
