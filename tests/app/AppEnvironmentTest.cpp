/*
 * Checks that AppEnvironment builds every store from one PersistenceService and one
 * machine-entropy callback. On a fresh folder each store reports its defaults and no file is
 * written, and one unreadable file leaves the other stores' loads intact. The AppSection helpers
 * must map titles and icons in a fixed order. Each test uses its own TempDir, so nothing carries
 * over from one test to the next.
 */
#include "app/AppEnvironment.h"

#include "app/AppSection.h"
#include "app/AppearanceStore.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velmo::app;
using velmo::core::AccentChoice;
using velmo::core::PersistenceService;
using velmo::core::SecureKeyStore;
using velmo::core::ThemeMode;
using velmo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives the vault a fixed entropy string that always succeeds, so it sees the same machine input
// on every run and on every host.
SecureKeyStore::MachineEntropy testMachine() {
    return [] { return velmo::Result<std::string, SecureKeyStore::VaultError>("test-machine/home"); };
}

}  // namespace

TEST(AppEnvironment, FirstLaunchHasDefaultsAndWritesNothing) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "data" / "VelmoRouter";
    // The folder is two levels below the temporary root and does not exist yet. Building the
    // environment must create it but leave it empty, so reading the defaults never writes a file.
    AppEnvironment env(PersistenceService(folder), testMachine());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    EXPECT_EQ(env.server().state(), ServerController::State::stopped());
    // The test pins exact counts for the built-in catalog (170) and for the vault's provider
    // statuses (12). Adding a model or a provider means updating them.
    EXPECT_EQ(env.catalog().builtIn.size(), 170u);
    EXPECT_EQ(env.appearance().themeMode(), ThemeMode::system);
    EXPECT_EQ(env.appearance().accent(), AccentChoice::cyan);
    EXPECT_EQ(env.appearance().fontSize(), 13.0);
    EXPECT_TRUE(env.localKeys().keys().empty());
    EXPECT_EQ(env.routerConfig().config(), velmo::core::RouterConfig{});
    EXPECT_EQ(env.vault().statuses().size(), 12u);
    // rawValue names the provider in each failure message, so a failing check shows which one is
    // not unset.
    for (const auto& [provider, status] : env.vault().statuses())
        EXPECT_EQ(status, KeyVaultStore::KeyStatus::unset()) << rawValue(provider);
    EXPECT_TRUE(env.vault().redactedKeys().empty());
}

TEST(AppEnvironment, OneBadFileDoesNotAffectAnotherStore) {
    TempDir tmp;
    PersistenceService persistence(tmp.path() / "VelmoRouter");
    // Puts a truncated appearance file next to a valid router config. The appearance store must
    // fall back to its defaults while the router store still loads its alias.
    std::ofstream(persistence.fileURL(PersistenceService::kAppearanceFile)) << "{\"accent\":";
    std::ofstream(persistence.fileURL(PersistenceService::kRouterConfigFile))
        << R"({"aliases":{"fast":"openai/gpt-5"},"fallbackChains":{},"disabledIDs":[],"favoriteIDs":[]})";
    AppEnvironment env(persistence, testMachine());
    EXPECT_EQ(env.appearance().accent(), AccentChoice::cyan);
    EXPECT_EQ(env.routerConfig().config().aliases.at("fast"), "openai/gpt-5");
}

TEST(AppEnvironment, SectionsByTitle) {
    std::string titles;
    for (auto s : kAllAppSections)
        titles += std::string(rawValue(s)) + "|" + std::string(systemImage(s)) + ",";
    EXPECT_EQ(
        titles,
        "Dashboard|gauge.with.dots.needle.50percent,Models|square.grid.2x2,Requests|list.bullet.rectangle,"
        "Keys|key,Playground|paperplane,Docs|book,");
    EXPECT_EQ(appSectionFromRawValue("Keys"), AppSection::keys);
    // Raw values are matched case-sensitively, so a lowercase title gives no section.
    EXPECT_FALSE(appSectionFromRawValue("keys"));
    // Unlike the raw lookup, the stored-value lookup never fails. An unknown stored title such as
    // Settings falls back to the dashboard, while a known one maps as usual.
    EXPECT_EQ(appSectionFromStoredValue("Settings"), AppSection::dashboard);
    EXPECT_EQ(appSectionFromStoredValue("Docs"), AppSection::docs);
}
