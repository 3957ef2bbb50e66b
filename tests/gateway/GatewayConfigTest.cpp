#include "gateway/GatewayConfig.h"

#include "core/ModelCatalogData.h"
#include "core/PersistenceService.h"
#include "core/json/Json.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmo::gateway {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string keysDocument() {
    auto generated = core::APIKeyRecord::generate("laptop");
    return core::PersistenceService::encode(core::toJson(std::vector<core::APIKeyRecord>{generated.record}));
}

std::string routingDocument() {
    core::RouterConfig c;
    c.aliases["fast"] = "gpt-5.5";
    c.disabledIDs.insert("openai/o3");
    c.fallbackChains["openai/gpt-5.5"] = {"anthropic/claude-opus-5"};
    return core::PersistenceService::encode(core::toJson(c));
}

TEST(GatewayConfig, MissingFilesMeanNoKeysAndNoRules) {
    test::TempDir dir;
    const auto loaded = GatewayConfig::load(dir.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->localKeys.empty());
    EXPECT_EQ(loaded->routing, core::RouterConfig{});
}

TEST(GatewayConfig, LoadsKeysAndRoutingRules) {
    test::TempDir dir;
    writeFile(dir.path() / "local-keys.json", keysDocument());
    writeFile(dir.path() / "router-config.json", routingDocument());

    const auto loaded = GatewayConfig::load(dir.path());
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->localKeys.size(), 1u);
    EXPECT_EQ(loaded->localKeys[0].name, "laptop");

    const RequestRouter router = loaded->router(core::ModelCatalogData::all());
    ASSERT_TRUE(router.resolve("fast").ok());
    EXPECT_EQ(router.resolve("fast")->namespacedID, "openai/gpt-5.5");
    EXPECT_FALSE(router.resolve("o3").ok());
    ASSERT_TRUE(router.fallbackChains().contains("openai/gpt-5.5"));
    EXPECT_EQ(router.fallbackChains().at("openai/gpt-5.5"),
              std::vector<std::string>{"anthropic/claude-opus-5"});
}

TEST(GatewayConfig, AnUnusableKeyFileStopsTheStart) {
    struct Case {
        const char* name;
        void (*prepare)(const std::filesystem::path& file);
    };
    const Case cases[] = {
        {"not JSON", [](const std::filesystem::path& f) { writeFile(f, "{ broken"); }},
        {"not a key list", [](const std::filesystem::path& f) { writeFile(f, R"({"keys":[]})"); }},
        {"a record without its hash",
         [](const std::filesystem::path& f) { writeFile(f, R"([{"name":"x"}])"); }},
        {"a folder in the way", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        c.prepare(dir.path() / "local-keys.json");
        writeFile(dir.path() / "router-config.json", routingDocument());
        const auto loaded = GatewayConfig::load(dir.path());
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().message.find("local-keys.json"), std::string::npos)
            << loaded.error().message;
    }
}

TEST(GatewayConfig, AnUnusableRoutingFileCountsAsEmpty) {
    for (const char* text : {"not json", R"({"aliases":{},"fallbackChains":{},"disabledIDs":[]})", "[]"}) {
        SCOPED_TRACE(text);
        test::TempDir dir;
        writeFile(dir.path() / "local-keys.json", keysDocument());
        writeFile(dir.path() / "router-config.json", text);
        const auto loaded = GatewayConfig::load(dir.path());
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(loaded->localKeys.size(), 1u);
        EXPECT_EQ(loaded->routing, core::RouterConfig{});
    }
}

}  // namespace

TEST(GatewayConfig, NoDataFolderIsAStartErrorNeverTheWorkingDirectory) {
    // A working directory holding the files the gateway would otherwise pick up.
    test::TempDir cwd;
    std::ofstream(cwd.path() / "local-keys.json") << "[]";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    auto config = GatewayConfig::load({});
    std::filesystem::current_path(previous);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, GatewayConfig::kNoDataFolderMessage);
}

}  // namespace velmo::gateway
