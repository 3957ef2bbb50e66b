#include "gateway/KeyImport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using velmo::core::SecureKeyStore;
using velmo::gateway::loadVaultFromEnvironment;

namespace {

struct Fixture {
    velmo::test::TempDir dir;
    SecureKeyStore vault{dir.path() / "vault.vl", [] {
                             return velmo::Result<std::string, SecureKeyStore::VaultError>(
                                 std::string("test-machine/home/test"));
                         }};
};

velmo::gateway::EnvironmentLookup envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(KeyImport, NothingSetCreatesNoVault) {
    Fixture f;
    const auto report = loadVaultFromEnvironment(f.vault, envOf({}));
    EXPECT_EQ(report.summaryLine(), "Vault updated (0 providers): \n");
    EXPECT_TRUE(report.succeeded());
    EXPECT_FALSE(std::filesystem::exists(f.vault.vaultURL()));
}

TEST(KeyImport, MergesIntoExistingVaultInProviderOrder) {
    Fixture f;
    ASSERT_TRUE(f.vault.saveKeys({{"anthropic", "sk-ant"}}));
    const auto report = loadVaultFromEnvironment(f.vault, envOf({{"GEMINI_API_KEY", "g"},
                                                                 {"OPENAI_API_KEY", "o"},
                                                                 {"DASHSCOPE_API_KEY", " "},
                                                                 {"XAI_API_KEY", ""}}));
    EXPECT_EQ(report.summaryLine(), "Vault updated (3 providers): openai, gemini, qwen\n");
    EXPECT_TRUE(report.succeeded());
    const auto keys = f.vault.loadKeys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys.value(), (SecureKeyStore::KeyMap{
                                {"anthropic", "sk-ant"}, {"gemini", "g"}, {"openai", "o"}, {"qwen", " "}}));
    // Running it again leaves the same keys.
    loadVaultFromEnvironment(f.vault, envOf({{"OPENAI_API_KEY", "o"}}));
    EXPECT_EQ(f.vault.loadKeys().value().size(), 4u);
}

// Every way an import can fail leaves the vault file byte for byte as it was, stores nothing and
// names each provider that was not saved.
TEST(KeyImport, FailuresStoreNothingAndSayWhichProvidersAndWhy) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> mentioned;  // in the report's lines
    };
    const std::vector<Case> cases{
        {"a key that is not UTF-8",
         {{"OPENAI_API_KEY",
           "sk-\xE9"
           "abc"},
          {"GEMINI_API_KEY", "g"}},
         {"openai (OPENAI_API_KEY)", "not valid UTF-8", "gemini"}},
        {"a key with a line break", {{"XAI_API_KEY", "xai-1\n"}}, {"xai (XAI_API_KEY)", "line break"}},
        {"a key with a control byte", {{"XAI_API_KEY", std::string("xai\0-1", 6)}}, {"control character"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_TRUE(f.vault.saveKeys({{"anthropic", "sk-ant"}, {"mistral", "m"}, {"deepseek", "d"}}));
        const std::string before = velmo::test::readAll(f.vault.vaultURL());
        const auto report = loadVaultFromEnvironment(f.vault, envOf(c.env));
        EXPECT_FALSE(report.succeeded());
        EXPECT_EQ(report.summaryLine(), "Vault updated (0 providers): \n");
        std::string lines;
        for (const auto& p : report.problems) lines += p + "\n";
        for (const auto& m : c.mentioned) EXPECT_NE(lines.find(m), std::string::npos) << lines;
        EXPECT_EQ(velmo::test::readAll(f.vault.vaultURL()), before);
        // The vault still opens with its other keys.
        EXPECT_EQ(f.vault.loadKeys().value().size(), 3u);
    }
}

TEST(KeyImport, AVaultThatCannotBeReadIsNeverReplaced) {
    // Damaged: too short to be a vault.
    {
        Fixture f;
        { std::ofstream(f.vault.vaultURL(), std::ios::binary) << "too short"; }
        const auto report = loadVaultFromEnvironment(f.vault, envOf({{"OPENAI_API_KEY", "o"}}));
        EXPECT_EQ(report.summaryLine(), "Vault updated (0 providers): \n");
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_NE(report.problems[0].find("openai"), std::string::npos);
        EXPECT_NE(report.problems[0].find("damaged"), std::string::npos);
        EXPECT_EQ(velmo::test::readAll(f.vault.vaultURL()), "too short");
    }
    // A read that fails for another reason than "no such file" (here the vault's folder is a file)
    // is not an empty vault: nothing is saved over it.
    {
        velmo::test::TempDir dir;
        { std::ofstream(dir.path() / "data", std::ios::binary) << "not a folder"; }
        SecureKeyStore vault(dir.path() / "data" / "vault.vl", [] {
            return velmo::Result<std::string, SecureKeyStore::VaultError>(std::string("m"));
        });
        const auto report =
            loadVaultFromEnvironment(vault, envOf({{"OPENAI_API_KEY", "o"}, {"KIMI_API_KEY", "k"}}));
        EXPECT_FALSE(report.succeeded());
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_NE(report.problems[0].find("openai, kimi"), std::string::npos) << report.problems[0];
        EXPECT_NE(report.problems[0].find("Could not read the key vault"), std::string::npos);
        EXPECT_EQ(velmo::test::readAll(dir.path() / "data"), "not a folder");
    }
}

TEST(KeyImport, AFailedSaveIsReported) {
    // The vault's folder is a dangling link: reading finds no file (an empty vault), but the save
    // cannot create its file there.
    velmo::test::TempDir dir;
    std::filesystem::create_directory_symlink(dir.path() / "gone" / "away", dir.path() / "data");
    SecureKeyStore vault(dir.path() / "data" / "vault.vl", [] {
        return velmo::Result<std::string, SecureKeyStore::VaultError>(std::string("m"));
    });
    ASSERT_TRUE(vault.loadKeys());
    const auto report = loadVaultFromEnvironment(vault, envOf({{"OPENAI_API_KEY", "o"}}));
    EXPECT_EQ(report.summaryLine(), "Vault updated (0 providers): \n");
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("Not saved: openai. Could not write the key vault"), std::string::npos)
        << report.problems[0];
}
