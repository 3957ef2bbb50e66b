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
    EXPECT_EQ(loadVaultFromEnvironment(f.vault, envOf({})), "Vault updated (0 providers): \n");
    EXPECT_FALSE(std::filesystem::exists(f.vault.vaultURL()));
}

TEST(KeyImport, MergesIntoExistingVaultInProviderOrder) {
    Fixture f;
    ASSERT_TRUE(f.vault.saveKeys({{"anthropic", "sk-ant"}}));
    const auto line = loadVaultFromEnvironment(f.vault, envOf({{"GEMINI_API_KEY", "g"},
                                                               {"OPENAI_API_KEY", "o"},
                                                               {"DASHSCOPE_API_KEY", " "},
                                                               {"XAI_API_KEY", ""}}));
    EXPECT_EQ(line, "Vault updated (3 providers): openai, gemini, qwen\n");
    const auto keys = f.vault.loadKeys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys.value(), (SecureKeyStore::KeyMap{
                                {"anthropic", "sk-ant"}, {"gemini", "g"}, {"openai", "o"}, {"qwen", " "}}));
    // Running it again leaves the same keys.
    loadVaultFromEnvironment(f.vault, envOf({{"OPENAI_API_KEY", "o"}}));
    EXPECT_EQ(f.vault.loadKeys().value().size(), 4u);
}

TEST(KeyImport, DamagedVaultIsLeftUntouched) {
    Fixture f;
    { std::ofstream(f.vault.vaultURL(), std::ios::binary) << "too short"; }
    EXPECT_EQ(loadVaultFromEnvironment(f.vault, envOf({{"OPENAI_API_KEY", "o"}})),
              "Vault updated (0 providers): \n");
    EXPECT_EQ(velmo::test::readAll(f.vault.vaultURL()), "too short");
}
