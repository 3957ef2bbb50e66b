/*
 * Checks LoginItem, which writes and removes a desktop entry in the autostart folder so the
 * program starts at login. The tests cover where that file goes by default, the Exec line written
 * into it, and how registering reports failure. ScopedEnv redirects XDG_CONFIG_HOME and HOME so
 * the real configuration is untouched.
 */
#include "app/LoginItem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using velmo::app::LoginItem;
using velmo::test::readAll;
using velmo::test::ScopedEnv;
using velmo::test::TempDir;
namespace fs = std::filesystem;

TEST(LoginItem, RegistersAndUnregistersUnderXdgConfigHome) {
    TempDir dir;
    const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    EXPECT_EQ(LoginItem::defaultEntryFile(), dir.path() / "config" / "autostart" / "velmo-router.desktop");

    const LoginItem item(LoginItem::defaultEntryFile(), "/opt/velmo/bin/velmo-router");
    EXPECT_FALSE(item.isEnabled());
    // registerItem returns nullopt on success and an error text otherwise.
    EXPECT_EQ(item.registerItem(), std::nullopt);
    EXPECT_TRUE(item.isEnabled());
    const std::string text = readAll(item.entryFile());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/velmo/bin/velmo-router\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(fs::exists(item.entryFile()));
    EXPECT_EQ(item.unregisterItem(), std::nullopt);  // nothing to remove is fine
}

TEST(LoginItem, FallsBackToDotConfigUnderHome) {
    TempDir dir;
    // A relative XDG_CONFIG_HOME is ignored, so the path falls back to HOME/.config.
    const ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
    const ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(LoginItem::defaultEntryFile(), dir.path() / ".config" / "autostart" / "velmo-router.desktop");
}

TEST(LoginItem, ExecLineQuotesEveryCharacterThatWouldChangeTheCommand) {
    // Traced through the expected line: a space stays inside the quotes; dollar, backtick and
    // double quote each get two backslashes before them; each backslash becomes four; and a
    // percent sign is doubled.
    const std::string text = LoginItem::entryText("/home/a b/$x`y`\"q\"/100%/v\\r");
    EXPECT_NE(text.find("\nExec=\"/home/a b/\\\\$x\\\\`y\\\\`\\\\\"q\\\\\"/100%%/v\\\\\\\\r\"\n"),
              std::string::npos)
        << text;
}

TEST(LoginItem, FailedRegisterReportsAndLeavesNothing) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // The path runs through a regular file, so the autostart folder cannot be created.
    const LoginItem item(dir.path() / "file" / "autostart" / "velmo-router.desktop", "/bin/velmo");
    const auto error = item.registerItem();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("could not be added to the login items"), std::string::npos);
    EXPECT_FALSE(item.isEnabled());
}
