#include "core/SecureKeyStore.h"

#include "core/PersistenceService.h"

#include "core/text/Concat.h"
#include "support/FolderLockFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using namespace velmo;
using namespace velmo::core;
using velmo::test::readAll;
using velmo::test::ScopedEnv;
using velmo::test::TempDir;
namespace fs = std::filesystem;
using Kind = SecureKeyStore::VaultError::Kind;

namespace {

// The machine entropy the checked-in fixture was sealed with (see tests/data/vault/make_fixture.py).
constexpr std::string_view kFixtureEntropy = "0123456789abcdef0123456789abcdef/home/fixture";

SecureKeyStore::MachineEntropy entropy(std::string bytes) {
    return [bytes] { return Result<std::string, SecureKeyStore::VaultError>(bytes); };
}

void writeAll(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::perms permsOf(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

class SecureKeyStoreTest : public ::testing::Test {
protected:
    // The pepper and info overrides must not leak in from the environment running the tests.
    ScopedEnv m_pepper{"VELMO_VAULT_PEPPER", nullptr};
    ScopedEnv m_info{"VELMO_VAULT_INFO", nullptr};
    TempDir m_dir;
    fs::path m_file = m_dir.path() / "data" / "vault.vl";
    SecureKeyStore m_store{m_file, entropy("machine-A/home/alice")};
};

}  // namespace

TEST_F(SecureKeyStoreTest, OpensTheCheckedInFixture) {
    // Sealed once by an independent implementation with fixed salt, nonce and entropy: any change
    // of the pepper, the info string, the key derivation or the layout fails here.
    const fs::path fixture = fs::path(VELMO_TEST_DATA_DIR) / "vault" / "fixture.vl";
    SecureKeyStore store(fixture, entropy(std::string(kFixtureEntropy)));
    auto keys = store.loadKeys();
    ASSERT_TRUE(keys) << keys.error().description();
    EXPECT_EQ(*keys, (SecureKeyStore::KeyMap{{"anthropic", "sk-ant-fixture"}, {"openai", "sk-fixture/1"}}));

    // The same file under another pepper or info string does not open.
    {
        ScopedEnv pepper("VELMO_VAULT_PEPPER", "another pepper of thirty bytes");
        auto r = store.loadKeys();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::corrupted);
    }
    {
        ScopedEnv info("VELMO_VAULT_INFO", "AnotherRouter.vault1");
        auto r = store.loadKeys();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::corrupted);
    }
}

TEST_F(SecureKeyStoreTest, MissingFileIsEmptyAndFirstSaveCreatesFolderAndFile) {
    auto empty = m_store.loadKeys();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fs::exists(m_file.parent_path()));

    const SecureKeyStore::KeyMap keys{{"openai", "sk-one"}};
    ASSERT_TRUE(m_store.saveKeys(keys));
    const std::string compact = R"({"openai":"sk-one"})";
    EXPECT_EQ(fs::file_size(m_file), 32 + 12 + compact.size() + 16);
    EXPECT_EQ(permsOf(m_file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permsOf(m_file.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(*m_store.loadKeys(), keys);

    // The empty map is the smallest vault: 62 bytes, reading back as empty.
    ASSERT_TRUE(m_store.saveKeys({}));
    EXPECT_EQ(fs::file_size(m_file), 62u);
    EXPECT_TRUE(m_store.loadKeys()->empty());
}

TEST_F(SecureKeyStoreTest, SavesKeepTheSaltAndDrawAFreshNonce) {
    const SecureKeyStore::KeyMap keys{{"openai", "sk-1"}, {"gemini", "g-2"}};
    ASSERT_TRUE(m_store.saveKeys(keys));
    const std::string first = readAll(m_file);
    ASSERT_TRUE(m_store.saveKeys(keys));
    const std::string second = readAll(m_file);
    EXPECT_EQ(first.substr(0, 32), second.substr(0, 32));
    EXPECT_NE(first.substr(32, 12), second.substr(32, 12));
    EXPECT_EQ(*m_store.loadKeys(), keys);
}

TEST_F(SecureKeyStoreTest, DamagedFilesReadAsCorrupted) {
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-secret"}}));
    const std::string good = readAll(m_file);

    auto expectCorrupted = [&](std::string_view content, const char* what) {
        writeAll(m_file, content);
        auto r = m_store.loadKeys();
        ASSERT_FALSE(r) << what;
        EXPECT_EQ(r.error().kind, Kind::corrupted) << what;
        EXPECT_EQ(r.error().description(), "The key vault is damaged or belongs to another machine.");
    };
    expectCorrupted(good.substr(0, 20), "shorter than the salt");
    expectCorrupted(good.substr(0, 60), "60 bytes");
    expectCorrupted(good.substr(0, 61), "61 bytes: passes the size check, does not open");
    for (std::size_t i :
         {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{44}, good.size() - 1}) {
        std::string flipped = good;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        expectCorrupted(flipped, ("byte flipped at " + std::to_string(i)).c_str());
    }

    // Another machine (or user) derives another key.
    writeAll(m_file, good);
    auto other = SecureKeyStore(m_file, entropy("machine-B/home/alice")).loadKeys();
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, Kind::corrupted);
}

TEST_F(SecureKeyStoreTest, PlaintextMustBeAnObjectOfStrings) {
    // Boxes that open with the right key (sealed by another tool) around unacceptable plaintexts.
    for (const char* name : {"numeric-value.vl", "not-json.vl"}) {
        SecureKeyStore store(fs::path(VELMO_TEST_DATA_DIR) / "vault" / name,
                             entropy(std::string(kFixtureEntropy)));
        auto r = store.loadKeys();
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, Kind::corrupted) << name;
    }
}

TEST_F(SecureKeyStoreTest, MachineIdentityErrorsPassThroughAndWriteNothing) {
    SecureKeyStore failing(m_file, [] {
        return Result<std::string, SecureKeyStore::VaultError>(
            SecureKeyStore::VaultError{Kind::machineIdentityUnavailable, {}, {}});
    });
    auto save = failing.saveKeys({{"openai", "sk"}});
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().kind, Kind::machineIdentityUnavailable);
    EXPECT_FALSE(fs::exists(m_file));

    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk"}}));
    auto load = failing.loadKeys();
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().kind, Kind::machineIdentityUnavailable);
}

TEST_F(SecureKeyStoreTest, SavingOverADamagedBoxKeepsTheSaltAndRepairsTheFile) {
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-old"}}));
    std::string damaged = readAll(m_file);
    damaged.back() = static_cast<char>(damaged.back() ^ 0xFF);
    writeAll(m_file, damaged);
    ASSERT_FALSE(m_store.loadKeys());

    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-new"}}));
    EXPECT_EQ(readAll(m_file).substr(0, 32), damaged.substr(0, 32));
    EXPECT_EQ(*m_store.loadKeys(), (SecureKeyStore::KeyMap{{"openai", "sk-new"}}));
}

TEST_F(SecureKeyStoreTest, OnlyAMissingFileIsEmptyAndAVaultThatCannotBeReadIsNeverOverwritten) {
    // Things where the file should be that cannot be read as one, and a folder that is a file
    // (the read fails with "not a directory"): none of them is an empty vault.
    fs::create_directories(m_file.parent_path());
    ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
    for (int round = 0; round < 2; ++round) {
        auto load = m_store.loadKeys();
        ASSERT_FALSE(load);
        EXPECT_EQ(load.error().kind, Kind::unreadable);
        EXPECT_TRUE(load.error().description().starts_with("Could not read the key vault ("))
            << load.error().description();
        auto save = m_store.saveKeys({{"openai", "sk"}});
        ASSERT_FALSE(save);
        EXPECT_EQ(save.error().kind, Kind::unreadable);
        if (round == 0) {
            EXPECT_TRUE(fs::is_fifo(m_file));
            fs::remove(m_file);
            fs::create_directories(m_file / "inside");
        } else {
            EXPECT_TRUE(fs::is_directory(m_file / "inside"));
        }
    }

    const fs::path notAFolder = m_dir.path() / "file";
    writeAll(notAFolder, "x");
    SecureKeyStore underAFile(notAFolder / "vault.vl", entropy("machine-A/home/alice"));
    auto load = underAFile.loadKeys();
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().kind, Kind::unreadable);
    EXPECT_EQ(readAll(notAFolder), "x");
}

TEST_F(SecureKeyStoreTest, ASymbolicLinkInTheVaultsPlaceIsNamedAndNeverReplaced) {
    // Dangling, and pointing at a real vault: a save would turn either into a regular file.
    const fs::path real = m_dir.path() / "real.vl";
    ASSERT_TRUE(SecureKeyStore(real, entropy("machine-A/home/alice")).saveKeys({{"openai", "sk-old"}}));
    fs::create_directories(m_file.parent_path());
    for (const fs::path& target : {m_dir.path() / "nowhere.vl", real}) {
        fs::remove(m_file);
        fs::create_symlink(target, m_file);
        auto save = m_store.saveKeys({{"openai", "sk-new"}});
        ASSERT_FALSE(save) << target;
        EXPECT_EQ(save.error().kind, Kind::fileSystem);
        EXPECT_NE(save.error().description().find(
                      velmo::core::text::concat({"\"", m_file.string(), "\" is a symbolic link"})),
                  std::string::npos)
            << save.error().description();
        EXPECT_TRUE(fs::is_symlink(m_file));
        EXPECT_EQ(fs::read_symlink(m_file), target);
        // Nothing beside the link but the folder's lock file: no temporary file is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_file.parent_path()), fs::directory_iterator()), 2);
        EXPECT_TRUE(fs::is_regular_file(m_file.parent_path() / DataFolderLock::kFileName));
    }
    EXPECT_EQ(m_store.loadKeys().value().at("openai"), "sk-old");
}

TEST_F(SecureKeyStoreTest, TextThatIsNotUTF8IsNeverWritten) {
    // JSON is UTF-8 text: one stray byte would make the whole vault unreadable for good.
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-1"}, {"gemini", "g-1"}}));
    const std::string before = readAll(m_file);
    for (const SecureKeyStore::KeyMap& bad :
         {SecureKeyStore::KeyMap{{"openai",
                                  "sk-\xE9"
                                  "abc"}},
          SecureKeyStore::KeyMap{{"open\xFF", "sk"}}, SecureKeyStore::KeyMap{{"openai", "\xED\xA0\x80"}}}) {
        auto save = m_store.saveKeys(bad);
        ASSERT_FALSE(save);
        EXPECT_EQ(save.error().kind, Kind::keyNotUTF8);
        EXPECT_EQ(save.error().description(), "The key is not valid UTF-8 text.");
    }
    EXPECT_EQ(readAll(m_file), before);
    EXPECT_EQ(*m_store.loadKeys(), (SecureKeyStore::KeyMap{{"openai", "sk-1"}, {"gemini", "g-1"}}));
}

TEST(SecureKeyStore, ProviderKeysAreOnlyTextWithoutControlBytes) {
    struct Case {
        std::string key;
        std::optional<Kind> refused;
    };
    const std::vector<Case> cases{
        {"sk-proj-abc123", std::nullopt},
        {" ", std::nullopt},
        {"cl\xC3\xA9-\xE2\x82\xAC", std::nullopt},  // é and €
        {"sk-\xE9"
         "abc",
         Kind::keyNotUTF8},
        {"sk-\xC3", Kind::keyNotUTF8},  // cut in the middle of a character
        {"sk-1\n", Kind::keyHasControlCharacter},
        {"sk\r\nX-Evil: 1", Kind::keyHasControlCharacter},
        {"sk\t1", Kind::keyHasControlCharacter},
        {std::string("sk\0"
                     "1",
                     4),
         Kind::keyHasControlCharacter},
        {"sk\x7F", Kind::keyHasControlCharacter},
    };
    for (const auto& c : cases) {
        auto problem = SecureKeyStore::checkProviderKey(c.key);
        const std::optional<Kind> refused = problem ? std::optional<Kind>(problem->kind) : std::nullopt;
        EXPECT_EQ(refused, c.refused) << c.key;
    }
    const SecureKeyStore::VaultError control{Kind::keyHasControlCharacter, {}, {}};
    EXPECT_EQ(control.description(), "The key contains a line break, tab or other control character.");
}

TEST_F(SecureKeyStoreTest, AVaultWithoutReadPermissionIsNeverOverwritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not stop root from reading";
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-keep"}, {"anthropic", "sk-keep-too"}}));
    const std::string before = readAll(m_file);
    fs::permissions(m_file, fs::perms::none);
    auto refused = m_store.saveKeys({{"gemini", "new"}});
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::unreadable);
    EXPECT_EQ(readAll(m_file), before);
}

TEST_F(SecureKeyStoreTest, PepperAndInfoOverridesMakeAVaultOfTheirOwn) {
    ScopedEnv pepper("VELMO_VAULT_PEPPER", "a site-specific pepper value!!");
    ScopedEnv info("VELMO_VAULT_INFO", "SiteRouter.vault.v01");
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-site"}}));
    EXPECT_EQ(*m_store.loadKeys(), (SecureKeyStore::KeyMap{{"openai", "sk-site"}}));
    ScopedEnv defaultPepper("VELMO_VAULT_PEPPER", nullptr);
    EXPECT_FALSE(m_store.loadKeys());
}

TEST(SecureKeyStore, MachineIdentityReadsTheMachineIDFileAndAppendsTheHomeFolder) {
    TempDir dir;
    const fs::path idFile = dir.path() / "machine-id";
    writeAll(idFile, "  4c4c4544004d3510804bb4c04f4d3432\n");
    ScopedEnv file("VELMO_MACHINE_ID_FILE", idFile.c_str());
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(SecureKeyStore::platformUUID(), "4c4c4544004d3510804bb4c04f4d3432");
    auto e = SecureKeyStore::defaultMachineEntropy();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "4c4c4544004d3510804bb4c04f4d3432/home/someone");

    writeAll(idFile, "\n");
    auto missing = SecureKeyStore::defaultMachineEntropy();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::machineIdentityUnavailable);
    EXPECT_EQ(missing.error().description(), "Could not read this machine's hardware identity.");
}

TEST(SecureKeyStore, MachineIdentityTheHomeFolderIsNormalisedAndAVaultSealedUnderItsRawTextStillOpens) {
    ScopedEnv pepper("VELMO_VAULT_PEPPER", nullptr);
    ScopedEnv info("VELMO_VAULT_INFO", nullptr);
    TempDir dir;
    const fs::path idFile = dir.path() / "machine-id";
    writeAll(idFile, "4c4c4544004d3510804bb4c04f4d3432\n");
    ScopedEnv file("VELMO_MACHINE_ID_FILE", idFile.c_str());
    const fs::path vaultFile = dir.path() / "vault.vl";
    const SecureKeyStore vault(vaultFile);  // the default machine entropy

    // The same folder written differently is the same home.
    for (const char* home : {"/home/u", "/home/u/", "/home//u//", "/home/x/../u/."}) {
        ScopedEnv h("HOME", home);
        EXPECT_EQ(PersistenceService::homeDirectory(), "/home/u") << home;
        EXPECT_EQ(*SecureKeyStore::defaultMachineEntropy(), "4c4c4544004d3510804bb4c04f4d3432/home/u");
    }
    {
        ScopedEnv h("HOME", "/home/u");
        ASSERT_TRUE(vault.saveKeys({{"openai", "sk-1"}}));
    }
    {
        ScopedEnv h("HOME", "/home/u/");
        EXPECT_EQ(*vault.loadKeys(), (SecureKeyStore::KeyMap{{"openai", "sk-1"}}));
    }

    // A vault sealed by a build that used "$HOME" as written (here with a trailing "/") opens with
    // that text, and the next save re-seals it under the normalised path.
    ASSERT_TRUE(SecureKeyStore(vaultFile, entropy("4c4c4544004d3510804bb4c04f4d3432/home/u/"))
                    .saveKeys({{"openai", "sk-legacy"}}));
    {
        ScopedEnv h("HOME", "/home/u");
        auto r = vault.loadKeys();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::corrupted);
    }
    {
        ScopedEnv h("HOME", "/home/u/");
        auto keys = vault.loadKeys();
        ASSERT_TRUE(keys);
        EXPECT_EQ(*keys, (SecureKeyStore::KeyMap{{"openai", "sk-legacy"}}));
        ASSERT_TRUE(vault.saveKeys(*keys));
    }
    {
        ScopedEnv h("HOME", "/home/u");
        EXPECT_EQ(*vault.loadKeys(), (SecureKeyStore::KeyMap{{"openai", "sk-legacy"}}));
    }
}

TEST_F(SecureKeyStoreTest, ReadersOnOtherThreadsNeverSeeAHalfWrittenFile) {
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-0"}}));
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                if (auto r = m_store.loadKeys(); !r || r->size() != 1) ++failures;
        });
    for (int i = 1; i <= 40; ++i) ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-" + std::to_string(i)}}));
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Writers on several threads, each with a store of its own (separate opens of the lock, as separate
// processes have), adding keys of their own at the same time: every key is kept.
TEST_F(SecureKeyStoreTest, ChangesMadeAtTheSameTimeKeepEveryKey) {
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-first"}}));
    constexpr int kWriters = 6, kRounds = 5;
    const auto keyName = [](int t, int i) {
        return velmo::core::text::concat({"w", std::to_string(t), "-", std::to_string(i)});
    };
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&, t] {
            const SecureKeyStore store(m_file, entropy("machine-A/home/alice"));
            for (int i = 0; i < kRounds; ++i) {
                const std::string name = keyName(t, i);
                if (!store.updateKeys([&](SecureKeyStore::KeyMap& keys) { keys[name] = "sk-" + name; }))
                    ++failures;
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto keys = m_store.loadKeys();
    ASSERT_TRUE(keys);
    SecureKeyStore::KeyMap expected{{"openai", "sk-first"}};
    for (int t = 0; t < kWriters; ++t)
        for (int i = 0; i < kRounds; ++i) {
            const std::string name = keyName(t, i);
            expected[name] = "sk-" + name;
        }
    EXPECT_EQ(*keys, expected);
}

// A lock file that cannot serve fails every change of the vault with an error that names it and
// says what is wrong; the vault is left as it was.
TEST_F(SecureKeyStoreTest, ALockFileThatCannotServeIsNamedAndTheVaultLeftAsItWas) {
    ASSERT_TRUE(m_store.saveKeys({{"openai", "sk-old"}}));
    const std::string before = readAll(m_file);
    const fs::path folder = m_file.parent_path();
    for (const auto& bad : velmo::test::badLockFiles()) {
        fs::remove_all(folder / DataFolderLock::kFileName);
        bad.make(folder);
        const auto changed = m_store.updateKeys([](SecureKeyStore::KeyMap& keys) { keys["xai"] = "xk"; });
        fs::permissions(folder, fs::perms::owner_all);
        ASSERT_FALSE(changed) << bad.name;
        EXPECT_EQ(changed.error().kind, Kind::lockUnusable) << bad.name;
        EXPECT_NE(changed.error().description().find(velmo::core::text::concat(
                      {"Could not change the key vault: the data folder's lock file ",
                       (folder / DataFolderLock::kFileName).string(), " ", bad.problem})),
                  std::string::npos)
            << bad.name << ": " << changed.error().description();
        EXPECT_EQ(readAll(m_file), before) << bad.name;
    }
}
