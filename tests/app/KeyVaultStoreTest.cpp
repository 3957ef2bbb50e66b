/*
 * Exercises KeyVaultStore, which keeps per-provider API keys on top of a SecureKeyStore vault
 * file. Each test seeds or damages the file, builds a store over it, and drives setKey, deleteKey,
 * refresh and testKey. It then checks statuses, masked keys, lastError and the bytes on disk.
 * Every SecureKeyStore here is built from the same vault path and the same fixed machine-identity
 * callback, so a second instance in another thread reads and writes the same vault. Key tests and
 * retried saves finish through queued events, so the tests spin QCoreApplication's event loop,
 * with a 30-second bound, before checking outcomes.
 */
#include "app/KeyVaultStore.h"

#include "app/SaveRetry.h"
#include "core/ModelCatalog.h"
#include "core/text/Concat.h"
#include "support/FolderLockFixtures.h"
#include "support/MockUpstream.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

using velmo::app::KeyVaultStore;
using velmo::core::ModelCatalog;
using velmo::core::ProviderID;
using velmo::core::SecureKeyStore;
using velmo::test::MockResponse;
using velmo::test::MockUpstream;
using velmo::test::readAll;
using velmo::test::ScopedEnv;
using velmo::test::TempDir;
using Status = KeyVaultStore::KeyStatus;
namespace fs = std::filesystem;

namespace {

class KeyVaultStoreTest : public ::testing::Test {
protected:
    TempDir m_tmp;
    // The vault sits in a subfolder of the temporary folder that nothing creates up front, so
    // DeletingAMissingKeyStillWritesTheVault can start with no file at all.
    fs::path m_vaultFile = m_tmp.path() / "VelmoRouter" / "vault.vl";
    SecureKeyStore m_vault{
        m_vaultFile,
        [] { return velmo::Result<std::string, SecureKeyStore::VaultError>("test-machine/home"); }};
    ModelCatalog m_catalog;

    // Seeds the file directly through SecureKeyStore, bypassing KeyVaultStore; an ASSERT failure
    // here returns only from this helper, not from the calling test.
    void store(SecureKeyStore::KeyMap keys) { ASSERT_TRUE(m_vault.saveKeys(keys)); }

    // Spins the main thread's event loop until the provider's test has published its outcome
    // (the bound only keeps a broken test from hanging the run).
    static Status waitForTest(const KeyVaultStore& vault, ProviderID p) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The status is re-read each pass because an outcome lands only when its queued event is
        // handled; each processEvents call handles pending events for at most 20 ms.
        while (vault.statuses().at(p).kind == Status::Kind::testing &&
               std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return vault.statuses().at(p);
    }
};

}  // namespace

TEST_F(KeyVaultStoreTest, SetTrimsMasksAndSkipsBlankInput) {
    store({{"custom", "sk-custom"}});
    KeyVaultStore vault(m_vault);
    // Only built-in providers get a row; the stored custom key appears in neither statuses nor
    // redactedKeys, yet later tests show saves keep it in the file.
    for (ProviderID p : velmo::core::builtInProviders()) EXPECT_EQ(vault.statuses().at(p), Status::unset());
    EXPECT_FALSE(vault.statuses().contains(ProviderID::custom));
    EXPECT_FALSE(vault.redactedKeys().contains(ProviderID::custom));

    int changes = 0;
    QObject::connect(&vault, &KeyVaultStore::statusesChanged, [&] { ++changes; });
    const std::string before = readAll(m_vaultFile);
    // Input that is empty after trimming, Unicode spaces included, is skipped: no statusesChanged
    // signal fires and the file keeps its bytes.
    vault.setKey(" \t\n\u3000", ProviderID::openai);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(readAll(m_vaultFile), before);

    // The surrounding spaces and line feed are trimmed before saving. The mask is four marks plus
    // the last four characters, counted as characters rather than bytes, so the four-byte
    // character at the cut stays whole.
    vault.setKey("  sk-abc\xc3\xa9\xf0\x9f\x94\x91xyz\n", ProviderID::openai);
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::saved());
    EXPECT_EQ(vault.redactedKeys().at(ProviderID::openai), "\u2022\u2022\u2022\u2022\xf0\x9f\x94\x91xyz");
    EXPECT_EQ(m_vault.loadKeys()->at("openai"), "sk-abc\xc3\xa9\xf0\x9f\x94\x91xyz");
    EXPECT_EQ(*vault.apiKey(ProviderID::openai), "sk-abc\xc3\xa9\xf0\x9f\x94\x91xyz");

    // A key of four or fewer characters still gets the four marks and is then shown whole.
    vault.setKey("abc", ProviderID::xai);
    EXPECT_EQ(vault.redactedKeys().at(ProviderID::xai), "\u2022\u2022\u2022\u2022abc");
    EXPECT_EQ(KeyVaultStore::maskedKey("e\xcc\x81"
                                       "abc"),
              "\u2022\u2022\u2022\u2022e\xcc\x81"
              "abc");  // one character

    vault.deleteKey(ProviderID::xai);
    EXPECT_EQ(vault.statuses().at(ProviderID::xai), Status::unset());
    EXPECT_FALSE(vault.redactedKeys().contains(ProviderID::xai));
    // With the key removed, apiKey fails with a ProviderError of kind missingAPIKey rather than
    // yielding an empty key.
    auto missing = vault.apiKey(ProviderID::xai);
    ASSERT_FALSE(missing);
    EXPECT_EQ(std::get<velmo::providers::ProviderError>(missing.error()).kind(),
              velmo::providers::ProviderError::Kind::missingAPIKey);
}

// Keys another writer (here a thread with a store of its own, as an import in another process has)
// saves while the Keys screen saves and removes keys are all kept.
TEST_F(KeyVaultStoreTest, SavesFromTheScreenKeepKeysAnotherWriterSavesMeanwhile) {
    KeyVaultStore vault(m_vault);
    constexpr int kOtherKeys = 30;
    // The other writer edits the map inside updateKeys instead of saving a map it read earlier,
    // which is how its 30 names survive the screen's saves.
    std::thread other([this] {
        const SecureKeyStore writer(m_vaultFile, [] {
            return velmo::Result<std::string, SecureKeyStore::VaultError>("test-machine/home");
        });
        for (int i = 0; i < kOtherKeys; ++i) {
            const std::string name = velmo::core::text::concat({"other-", std::to_string(i)});
            EXPECT_TRUE(writer.updateKeys([&](SecureKeyStore::KeyMap& keys) { keys[name] = "sk-" + name; }));
        }
    });
    const std::vector<ProviderID> providers{ProviderID::openai, ProviderID::anthropic, ProviderID::xai,
                                            ProviderID::mistral, ProviderID::gemini};
    // Round 4 runs last, so every provider that is not removed afterwards must end at sk-4.
    for (int round = 0; round < 5; ++round)
        for (ProviderID p : providers)
            EXPECT_TRUE(vault.setKey(velmo::core::text::concat({"sk-", std::to_string(round)}), p));
    EXPECT_TRUE(vault.deleteKey(ProviderID::xai));
    // Joining first puts all of the other writer's saves on disk before the screen's retries are
    // awaited.
    other.join();
    // Saves that found the folder busy are written by their retries, in order.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (vault.lastError() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(vault.lastError(), std::nullopt);

    SecureKeyStore::KeyMap expected;
    for (int i = 0; i < kOtherKeys; ++i)
        expected[velmo::core::text::concat({"other-", std::to_string(i)})] =
            velmo::core::text::concat({"sk-other-", std::to_string(i)});
    for (ProviderID p : providers)
        if (p != ProviderID::xai) expected[std::string(velmo::core::rawValue(p))] = "sk-4";
    EXPECT_EQ(*m_vault.loadKeys(), expected);
}

// While another process (an import, say) holds the data folder's lock, changes never wait for it:
// they are shown at once, said to be waiting, and written in order once the folder is free.
TEST_F(KeyVaultStoreTest, ChangesWhileAnotherProcessKeepsTheFolderBusyWaitAndAreSavedInOrder) {
    store({{"xai", "xk-old"}, {"custom", "ck"}});
    KeyVaultStore vault(m_vault);
    const std::string before = readAll(m_vaultFile);
    // ForeignFolderLock takes the data folder's lock from outside this store, as another process
    // would.
    velmo::test::ForeignFolderLock held(m_vaultFile.parent_path());
    ASSERT_TRUE(held.held());
    // Each change still reports success: it is applied in memory and queued, not refused.
    EXPECT_TRUE(vault.setKey("sk-first", ProviderID::openai));
    EXPECT_TRUE(vault.setKey("sk-second", ProviderID::openai));
    EXPECT_TRUE(vault.deleteKey(ProviderID::xai));
    EXPECT_TRUE(vault.setKey("ak-1234", ProviderID::anthropic));
    EXPECT_EQ(vault.lastError(), velmo::app::SaveRetry::waitingMessage(m_vaultFile.parent_path()));
    // The last four characters of sk-second.
    EXPECT_EQ(vault.redactedKeys().at(ProviderID::openai), "\u2022\u2022\u2022\u2022cond");
    EXPECT_EQ(vault.statuses().at(ProviderID::xai), Status::unset());
    EXPECT_EQ(vault.statuses().at(ProviderID::anthropic), Status::saved());
    EXPECT_EQ(*vault.apiKey(ProviderID::openai), "sk-second");
    vault.refresh();  // a re-read keeps showing what waits
    EXPECT_EQ(vault.redactedKeys().at(ProviderID::anthropic), "\u2022\u2022\u2022\u20221234");
    // Nothing reaches the file while the lock is held.
    EXPECT_EQ(readAll(m_vaultFile), before);

    held.release();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (vault.lastError() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(vault.lastError(), std::nullopt);
    // Replaying the queued changes in order leaves only the second openai key, drops xai, adds
    // anthropic and keeps the custom key the screens never show.
    EXPECT_EQ(*m_vault.loadKeys(),
              (SecureKeyStore::KeyMap{{"anthropic", "ak-1234"}, {"custom", "ck"}, {"openai", "sk-second"}}));
}

// A lock file that cannot serve fails a change at once, with an error that names it.
TEST_F(KeyVaultStoreTest, ALockFileThatCannotServeIsNamed) {
    store({{"openai", "sk-old"}});
    KeyVaultStore vault(m_vault);
    const fs::path folder = m_vaultFile.parent_path();
    for (const auto& bad : velmo::test::badLockFiles()) {
        // Each case starts without a lock file, so the previous case's bad file cannot carry over.
        fs::remove_all(folder / velmo::core::DataFolderLock::kFileName);
        bad.make(folder);
        const auto saved = vault.setKey("sk-new", ProviderID::openai);
        // Owner permissions come back before the assertion, so a failure cannot leave the folder
        // unusable for the next case or for cleanup.
        fs::permissions(folder, fs::perms::owner_all);
        ASSERT_FALSE(saved) << bad.name;
        const std::string named = velmo::core::text::concat(
            {"The key was not saved. Could not change the key vault: the data folder's lock file ",
             (folder / velmo::core::DataFolderLock::kFileName).string(), " ", bad.problem});
        // rfind at position 0 checks only that the message starts with the expected text; anything
        // after it is not compared.
        EXPECT_EQ(saved.error().message.rfind(named, 0), 0u) << bad.name << ": " << saved.error().message;
        EXPECT_EQ(vault.lastError(), saved.error().message);
        // A change refused this way leaves the in-memory key unchanged.
        EXPECT_EQ(*vault.apiKey(ProviderID::openai), "sk-old");
    }
}

TEST_F(KeyVaultStoreTest, DeletingAMissingKeyStillWritesTheVault) {
    KeyVaultStore vault(m_vault);
    EXPECT_FALSE(fs::exists(m_vaultFile));
    // Removing a key that was never stored still succeeds and creates the vault holding an empty
    // map.
    vault.deleteKey(ProviderID::mistral);
    EXPECT_TRUE(fs::exists(m_vaultFile));
    EXPECT_TRUE(m_vault.loadKeys()->empty());
    EXPECT_EQ(vault.statuses().at(ProviderID::mistral), Status::unset());
}

TEST_F(KeyVaultStoreTest, AVaultThatCannotBeReadIsReportedAndNeverOverwritten) {
    const std::string damagedText = "The key vault is damaged or belongs to another machine.";
    fs::create_directories(m_vaultFile.parent_path());
    // Eighty bytes that do not open as a vault; the store must report this rather than treat the
    // file as empty.
    const std::string junk(80, 'x');
    std::ofstream(m_vaultFile, std::ios::binary) << junk;
    KeyVaultStore vault(m_vault);
    EXPECT_TRUE(vault.redactedKeys().empty());
    EXPECT_EQ(vault.lastError(), damagedText);

    // Both changes are refused with their own prefix, and the damaged file is never replaced.
    auto set = vault.setKey("sk-new", ProviderID::openai);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "The key was not saved. " + damagedText);
    EXPECT_EQ(vault.lastError(), set.error().message);
    auto removed = vault.deleteKey(ProviderID::anthropic);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "The key was not removed. " + damagedText);
    EXPECT_EQ(readAll(m_vaultFile), junk);
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::unset());
    // The test fails synchronously with the read error instead of contacting anyone.
    vault.testKey(ProviderID::openai, m_catalog);
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::failed(damagedText));

    // A read that fails for another reason than "no such file" (the folder is a file here) is not
    // an empty vault either.
    const fs::path notAFolder = m_tmp.path() / "file";
    std::ofstream(notAFolder) << "x";
    // This vault path runs through a regular file, so the read fails with an error other than
    // file-not-found.
    KeyVaultStore underAFile(SecureKeyStore(notAFolder / "vault.vl", [] {
        return velmo::Result<std::string, SecureKeyStore::VaultError>("test-machine/home");
    }));
    ASSERT_TRUE(underAFile.lastError());
    EXPECT_TRUE(underAFile.lastError()->starts_with("Could not read the key vault ("))
        << *underAFile.lastError();
    EXPECT_FALSE(underAFile.setKey("sk-new", ProviderID::openai));
    EXPECT_EQ(readAll(notAFolder), "x");

    // Once the file is gone the vault is empty again and the error clears.
    fs::remove(m_vaultFile);
    int errorChanges = 0;
    // Connected only now, so the count covers just the successful save below, which moves
    // lastError from the last refusal to none in one signal.
    QObject::connect(&vault, &KeyVaultStore::lastErrorChanged, [&] { ++errorChanges; });
    EXPECT_TRUE(vault.setKey("sk-new", ProviderID::openai));
    EXPECT_EQ(vault.lastError(), std::nullopt);
    EXPECT_EQ(errorChanges, 1);
    EXPECT_EQ(m_vault.loadKeys()->at("openai"), "sk-new");
}

TEST_F(KeyVaultStoreTest, KeysThatAreNotTextAreRefusedAndStoredNowhere) {
    store({{"anthropic", "sk-ant"}, {"gemini", "g"}});
    KeyVaultStore vault(m_vault);
    const std::string before = readAll(m_vaultFile);
    // The three cases are an invalid UTF-8 byte, a CR LF pair followed by header-like text, and a
    // single control byte.
    for (const auto& [key, why] : std::vector<std::pair<std::string, std::string>>{
             {"sk-\xE9"
              "abc",
              "The key is not valid UTF-8 text."},
             {"sk-1\r\nX-Other: 1", "The key contains a line break, tab or other control character."},
             {"sk\x01"
              "2",
              "The key contains a line break, tab or other control character."}}) {
        auto r = vault.setKey(key, ProviderID::openai);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "The key was not saved. " + why);
        EXPECT_EQ(vault.lastError(), r.error().message);
    }
    EXPECT_EQ(readAll(m_vaultFile), before);
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::unset());
    // The vault still opens with its other keys.
    EXPECT_EQ(*m_vault.loadKeys(), (SecureKeyStore::KeyMap{{"anthropic", "sk-ant"}, {"gemini", "g"}}));
}

TEST_F(KeyVaultStoreTest, KeyTestsAgainstTheUpstream) {
    MockUpstream upstream;
    // Each variable points that provider's upstream at the mock server, so requests can be
    // inspected.
    ScopedEnv openai("VELMO_UPSTREAM_OPENAI", upstream.origin().c_str());
    ScopedEnv anthropic("VELMO_UPSTREAM_ANTHROPIC", upstream.origin().c_str());
    store({{"openai", "sk-good"}, {"anthropic", "sk-ant"}, {"xai", "sk-x"}});
    KeyVaultStore vault(m_vault);

    // No key: failed at once, and nothing is sent.
    vault.testKey(ProviderID::mistral, m_catalog);
    EXPECT_EQ(vault.statuses().at(ProviderID::mistral), Status::failed("No key saved"));
    EXPECT_EQ(upstream.requestCount(), 0u);

    // Verified: the OpenAI-compatible model list, an empty one being enough.
    upstream.enqueue(MockResponse::json(200, R"({"data":[]})"));
    vault.testKey(ProviderID::openai, m_catalog);
    // Right after testKey the row reads testing; the outcome arrives later through the event loop.
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::testing());
    const Status verified = waitForTest(vault, ProviderID::openai);
    EXPECT_EQ(verified.kind, Status::Kind::verified);
    EXPECT_GE(verified.latency, 0.0);
    ASSERT_EQ(upstream.requestCount(), 1u);
    EXPECT_EQ(upstream.requests()[0].method, "GET");
    EXPECT_EQ(upstream.requests()[0].target, "/v1/models");
    EXPECT_EQ(upstream.requests()[0].header("Authorization"), "Bearer sk-good");

    // Rejected: the Anthropic model list answers 401.
    upstream.enqueue(MockResponse::json(
        401, R"({"type":"error","error":{"type":"authentication_error","message":"bad"}})"));
    vault.testKey(ProviderID::anthropic, m_catalog);
    EXPECT_EQ(waitForTest(vault, ProviderID::anthropic), Status::failed("Invalid API key for Anthropic."));
    ASSERT_EQ(upstream.requestCount(), 2u);
    const auto req = upstream.requests()[1];
    // Anthropic's check asks for up to 100 models and sends the key in x-api-key with a version
    // header, not as a Bearer token.
    EXPECT_EQ(req.target, "/v1/models?limit=100");
    EXPECT_EQ(req.header("x-api-key"), "sk-ant");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");

    // A refresh keeps verified, turns failed into saved; a new key replaces verified.
    vault.setKey("sk-x2", ProviderID::xai);
    // A save for xai is enough to refresh every provider's row.
    EXPECT_EQ(vault.statuses().at(ProviderID::openai).kind, Status::Kind::verified);
    EXPECT_EQ(vault.statuses().at(ProviderID::anthropic), Status::saved());
    vault.setKey("sk-better", ProviderID::openai);
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::saved());
}

TEST_F(KeyVaultStoreTest, TestOutcomeAfterTheStoreIsGoneIsDropped) {
    MockUpstream upstream;
    ScopedEnv openai("VELMO_UPSTREAM_OPENAI", upstream.origin().c_str());
    store({{"openai", "sk-good"}});
    upstream.enqueue(MockResponse::json(200, R"({"data":[]})"));
    {
        KeyVaultStore vault(m_vault);
        // The store is destroyed while its request is still outstanding.
        vault.testKey(ProviderID::openai, m_catalog);
    }
    // Waiting until the mock has the request means the outcome is produced after the store is
    // gone.
    ASSERT_TRUE(upstream.waitForRequests(1));
    // Let the queued outcome arrive: it must find the store gone and do nothing.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Tests may end in any order; a provider shows only the outcome of its newest test, and a save or
// removal makes every test still running stale.
TEST_F(KeyVaultStoreTest, OnlyTheNewestTestOfAProviderIsShown) {
    store({{"openai", "sk-old"}});
    KeyVaultStore vault(m_vault);
    std::vector<std::pair<std::string, std::function<void(Status)>>> running;
    // The injected tester sends nothing. It records the key and the completion callback, so the
    // test chooses when each check ends and in what order.
    vault.setKeyTester([&](ProviderID, std::string key, std::optional<velmo::core::AIModel>,
                           std::function<void(Status)> done) { running.emplace_back(key, std::move(done)); });
    const auto finish = [&](std::size_t i, Status outcome) {
        running.at(i).second(std::move(outcome));
        QCoreApplication::processEvents();  // delivers the queued outcome
    };

    // A replaced key's test that ends after the new key's test changes nothing.
    vault.testKey(ProviderID::openai, m_catalog);
    ASSERT_TRUE(vault.setKey("sk-new", ProviderID::openai));
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::saved());
    vault.testKey(ProviderID::openai, m_catalog);
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].first, "sk-old");
    EXPECT_EQ(running[1].first, "sk-new");
    // Check 1, for the new key, fails first; the stale check 0 then reports verified and is
    // ignored.
    finish(1, Status::failed("Invalid API key for OpenAI."));
    finish(0, Status::verified(0.1));
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::failed("Invalid API key for OpenAI."));

    // Two tests of the same key: the later one decides, whichever ends first.
    vault.testKey(ProviderID::openai, m_catalog);
    vault.testKey(ProviderID::openai, m_catalog);
    // Check 3 is the newer of the pair and ends first; check 2's later failure does not override
    // it.
    finish(3, Status::verified(0.25));
    finish(2, Status::failed("timed out"));
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::verified(0.25));

    // A removal while a test runs: the row stays unset.
    vault.testKey(ProviderID::openai, m_catalog);
    ASSERT_TRUE(vault.deleteKey(ProviderID::openai));
    finish(4, Status::verified(0.3));
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::unset());

    // Other providers' tests are not affected by these.
    store({{"openai", "sk-a"}, {"xai", "sk-x"}});
    vault.refresh();
    vault.testKey(ProviderID::xai, m_catalog);
    vault.testKey(ProviderID::openai, m_catalog);
    // Check 5 is xai's and check 6 is openai's; openai stays testing because check 6 never ends,
    // so xai's outcome did not touch it.
    finish(5, Status::verified(0.5));
    EXPECT_EQ(vault.statuses().at(ProviderID::xai), Status::verified(0.5));
    EXPECT_EQ(vault.statuses().at(ProviderID::openai), Status::testing());
}
