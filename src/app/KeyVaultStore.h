#pragma once

#include "app/SaveRetry.h"
#include "app/StoreError.h"
#include "core/AIModel.h"
#include "core/ProviderID.h"
#include "core/Result.h"
#include "core/SecureKeyStore.h"
#include "providers/ProviderError.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::app {

// The observable front of the provider-key vault for the Keys screen: per built-in provider
// whether a key is stored, its masked form and the outcome of the last key test. The gateway does
// not go through this store; it reads the vault itself at every upstream attempt.
//
// Main thread only. The vault file is read synchronously. A change is written under the data
// folder's lock to the keys the file holds at that moment (keys saved by another process in the
// meantime stay), and never waits for that lock on the main thread: while another process keeps the
// folder busy (an import, say), the change waits in memory, is shown as made, lastError() says it is
// not saved yet, and a retry (see SaveRetry) writes it, in order with any later change, as soon as
// the folder is free. At quit the application ends the wait itself (finishWaiting(),
// discardWaiting()); changes still waiting when the store is destroyed anyway are written then,
// waiting for the lock as any writer does, and a failure is reported on standard error. A key test
// runs on the shared event loop and its result is applied back on the main thread.
class KeyVaultStore final : public QObject {
    Q_OBJECT
public:
    struct KeyStatus {
        enum class Kind { verified, failed, unset, saved, testing };
        Kind kind = Kind::unset;
        double latency = 0;   // verified: seconds the last test took
        std::string message;  // failed: why

        static KeyStatus verified(double seconds) { return {Kind::verified, seconds, {}}; }
        static KeyStatus failed(std::string why) { return {Kind::failed, 0, std::move(why)}; }
        static KeyStatus unset() { return {Kind::unset, 0, {}}; }
        static KeyStatus saved() { return {Kind::saved, 0, {}}; }
        static KeyStatus testing() { return {Kind::testing, 0, {}}; }
        bool operator==(const KeyStatus&) const = default;
    };

    // The vault could not be read, or it holds no (or an empty) key for the provider.
    using KeyLookupError = std::variant<core::SecureKeyStore::VaultError, providers::ProviderError>;

    // Checks `apiKey` against the provider, `fallbackModel` being the provider's cheapest catalog
    // model, and calls `done` exactly once with `verified` or `failed` (from any thread, at any
    // later time). The default one asks the provider's direct client on the shared event loop;
    // tests and the screenshot tool put one of their own in its place.
    using KeyTester =
        std::function<void(core::ProviderID provider, std::string apiKey,
                           std::optional<core::AIModel> fallbackModel, std::function<void(KeyStatus)> done)>;

    // Keeps the store and reads the vault at once (refresh()).
    explicit KeyVaultStore(core::SecureKeyStore store = core::SecureKeyStore(), QObject* parent = nullptr);
    ~KeyVaultStore() override;

    // A provider without an entry has no status yet.
    const std::map<core::ProviderID, KeyStatus>& statuses() const { return m_statuses; }
    // "••••" and the key's last four characters, for every provider with a non-empty stored key.
    const std::map<core::ProviderID, std::string>& redactedKeys() const { return m_redactedKeys; }
    const core::SecureKeyStore& store() const { return m_store; }

    // Re-reads the vault, with the changes waiting for the folder applied over it: each built-in
    // provider with a key keeps `verified` or becomes `saved`; every other becomes `unset`. An
    // unreadable vault shows every provider unset and sets lastError() to the vault's error; a
    // readable one clears it (or, while changes wait, sets SaveRetry::waitingMessage()).
    void refresh();

    // The last failure to read or change the vault, as a sentence for the Keys screen; none when
    // the last refresh read the vault, nothing waits and no later edit failed. Changes emit
    // lastErrorChanged().
    const std::optional<std::string>& lastError() const { return m_lastError; }

    // The stored key exactly as stored (or as it waits to be stored).
    Result<std::string, KeyLookupError> apiKey(core::ProviderID provider) const;

    // Stores the key trimmed of white space and line breaks; a key that trims to nothing is
    // ignored (success, nothing written). A key that is not valid UTF-8 or holds a control byte is
    // refused and stored nowhere. An unreadable vault is never overwritten from here. A failure is
    // returned and kept in lastError(), and drops the changes waiting for the folder too; the
    // published values always describe the file with the waiting changes applied.
    StoreResult setKey(const std::string& key, core::ProviderID provider);
    // Removes the provider's key (rewriting the vault even when there was none); failures as above.
    StoreResult deleteKey(core::ProviderID provider);

    // Tests the stored key against the provider (Anthropic's own API for anthropic, the
    // OpenAI-compatible one for every other provider) and publishes `verified` with the seconds it
    // took or `failed` with the error's text. Without a key: `failed` "No key saved" at once, with no
    // network call (with an unreadable vault: `failed` with the vault's error). Returns at once; the result
    // arrives later on the main thread.
    //
    // Only the provider's newest test is shown: a test started later, or a key saved or removed
    // since, makes the outcome of an earlier test stale, and a stale outcome is dropped whenever it
    // arrives (otherwise a slow test of a replaced key could show the old key as verified).
    void testKey(core::ProviderID provider, const core::ModelCatalog& catalog);

    // The providers whose key changes wait for the data folder, each once, in the order first changed.
    std::vector<core::ProviderID> waitingProviders() const;
    // "The provider keys of OpenAI and Anthropic": the waiting changes as the subject of a sentence.
    std::string waitingSubject() const;
    // Ends the wait now, for the end of the process: writes the waiting changes, waiting up to `wait`
    // for the folder (on the calling thread: only once no window is left to freeze), and drops them
    // when they still cannot be written; the published values and lastError() follow. Returns, for
    // changes that were lost, the sentence that says so; nothing when none waited or all were saved.
    std::optional<std::string> finishWaiting(std::chrono::milliseconds wait);
    // Forgets the waiting changes: the vault keeps what it holds, and the values follow it.
    void discardWaiting();

    // Replaces how keys are tested (see KeyTester); an empty one restores the direct clients.
    void setKeyTester(KeyTester tester);

    // "••••" followed by the last four user-perceived characters of `key` (all of a shorter key).
    static std::string maskedKey(const std::string& key);

signals:
    void statusesChanged();
    void redactedKeysChanged();
    void lastErrorChanged();

private:
    // A change of one provider's key: the new key, or none to remove it.
    struct KeyChange {
        std::string provider;
        std::optional<std::string> key;
    };

    // Queues `change` behind the waiting ones and writes them all; `failed` begins the error.
    StoreResult change(core::ProviderID provider, std::optional<std::string> key, std::string_view failed);
    // Writes the waiting changes, in order, over the keys the vault holds now, waiting up to `wait`
    // for the folder. They are then gone, unless the folder stayed busy: then they keep waiting and
    // a retry is armed. Returns the error of a write that failed.
    std::optional<core::SecureKeyStore::VaultError> writeWaiting(std::chrono::milliseconds wait);
    void retryWaiting();
    // writeWaiting(`wait`), then drops what still waits; returns the sentence for changes lost.
    std::optional<std::string> writeOrDrop(std::chrono::milliseconds wait);
    void applyWaiting(core::SecureKeyStore::KeyMap& keys) const;
    void setStatus(core::ProviderID provider, KeyStatus status);
    void setLastError(std::optional<std::string> error);
    // Sets lastError() to `error` and returns it as a failed result.
    StoreResult fail(std::string error);

    // Makes every test of `provider` still running stale; returns the new generation.
    std::uint64_t nextTestGeneration(core::ProviderID provider);

    core::SecureKeyStore m_store;
    KeyTester m_tester;
    // Per provider: bumped by every test start, save and removal; a test applies its outcome only
    // while the generation it started under is still the current one.
    std::map<core::ProviderID, std::uint64_t> m_testGenerations;
    std::map<core::ProviderID, KeyStatus> m_statuses;
    std::map<core::ProviderID, std::string> m_redactedKeys;
    std::optional<std::string> m_lastError;
    std::vector<KeyChange> m_waiting;  // in the order they were made
    SaveRetry m_retry{[this] { retryWaiting(); }};
    // Lets a test that ends after the store is gone find that out on the main thread.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace velmo::app
