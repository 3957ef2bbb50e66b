#include "core/VaultKeyCache.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace velmo;
using namespace velmo::core;
using velmo::test::ScopedEnv;
using velmo::test::TempDir;
namespace fs = std::filesystem;
using Kind = SecureKeyStore::VaultError::Kind;

namespace {

class VaultKeyCacheTest : public ::testing::Test {
protected:
    // Counts key derivations: each one is a whole read of the vault.
    SecureKeyStore::MachineEntropy countingEntropy() {
        return [reads = m_reads] {
            ++*reads;
            return Result<std::string, SecureKeyStore::VaultError>(std::string("machine-A/home/alice"));
        };
    }
    SecureKeyStore store(const fs::path& file) { return SecureKeyStore(file, countingEntropy()); }

    // Gives the file one fixed modification time an hour back, so it counts as settled; a rewrite
    // that gets the same time back differs from it only in what the times cannot hide.
    // The change time comes from the kernel's coarse clock, so two changes within one of its ticks
    // can share it: wait for the next tick first, so every settled file differs from the last one.
    void settle(const fs::path& file) {
        timespec start{}, now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
        do {
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
        const timespec times[2] = {{m_settledAt, 0}, {m_settledAt, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    std::optional<std::string> keyOf(const VaultKeyCache::Answer& answer, const std::string& provider) {
        if (!answer) return std::nullopt;
        auto it = answer.value()->find(provider);
        if (it == answer.value()->end()) return std::nullopt;
        return it->second;
    }

    ScopedEnv m_pepper{"VELMO_VAULT_PEPPER", nullptr};
    ScopedEnv m_info{"VELMO_VAULT_INFO", nullptr};
    TempDir m_dir;
    fs::path m_file = m_dir.path() / "vault.vl";
    std::shared_ptr<std::atomic<int>> m_reads = std::make_shared<std::atomic<int>>(0);
    std::time_t m_settledAt = std::time(nullptr) - 3600;
    VaultKeyCache m_cache{store(m_file)};
};

}  // namespace

TEST_F(VaultKeyCacheTest, ReadsASettledFileOnceAndSeesAKeySavedByAnotherProcess) {
    ASSERT_TRUE(store(m_file).saveKeys({{"openai", "sk-first"}}));
    settle(m_file);
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-first");
    const int reads = *m_reads;
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-first");
    EXPECT_EQ(*m_reads, reads);  // one stat, no read

    // Another process saves a key of the same length and gives the file the same times back.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool saved = SecureKeyStore(m_file,
                                          [] {
                                              return Result<std::string, SecureKeyStore::VaultError>(
                                                  std::string("machine-A/home/alice"));
                                          })
                               .saveKeys({{"openai", "sk-other"}})
                               .ok();
        const timespec times[2] = {{m_settledAt, 0}, {m_settledAt, 0}};
        _exit(saved && ::utimensat(AT_FDCWD, m_file.c_str(), times, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-other");
}

TEST_F(VaultKeyCacheTest, AReplacedDeletedOrDamagedFileIsNeverAnsweredFromBefore) {
    ASSERT_TRUE(store(m_file).saveKeys({{"openai", "sk-first"}}));
    settle(m_file);
    ASSERT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-first");

    // Replaced by renaming another vault over it, with the same size and times.
    const fs::path other = m_dir.path() / "other.vl";
    ASSERT_TRUE(store(other).saveKeys({{"openai", "sk-secnd"}}));
    settle(other);
    fs::rename(other, m_file);
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-secnd");

    // Damaged in place: one byte of the box changed, size and modification time as before.
    {
        std::fstream f(m_file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(50);
        const char byte = static_cast<char>(f.get());
        f.seekp(50);
        f.put(static_cast<char>(~byte));  // always a different byte
    }
    settle(m_file);
    auto damaged = m_cache.loadKeys();
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, Kind::corrupted);
    const int reads = *m_reads;
    EXPECT_FALSE(m_cache.loadKeys());  // the damaged-vault error is kept while the file stays so
    EXPECT_EQ(*m_reads, reads);

    // Deleted: no keys.
    fs::remove(m_file);
    auto gone = m_cache.loadKeys();
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone.value()->empty());

    // Written again: read again.
    ASSERT_TRUE(store(m_file).saveKeys({{"anthropic", "sk-ant"}}));
    settle(m_file);
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "anthropic"), "sk-ant");
}

TEST_F(VaultKeyCacheTest, AFileModifiedJustNowIsReadEveryTime) {
    ASSERT_TRUE(store(m_file).saveKeys({{"openai", "sk-first"}}));
    const int reads = *m_reads;
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-first");
    EXPECT_EQ(keyOf(m_cache.loadKeys(), "openai"), "sk-first");
    EXPECT_EQ(*m_reads, reads + 2);
}
