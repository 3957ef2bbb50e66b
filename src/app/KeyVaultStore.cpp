/*
 * Publishes, for the Keys screen, which built-in providers have a stored key, each key's masked
 * form, the outcome of the last key test and the last vault error, all read from the vault with
 * the changes queued in m_waiting laid over it. Setting and deleting a key go through change(),
 * which queues a KeyChange and calls writeWaiting() without waiting for the folder lock. If the
 * folder is busy, the queue stays and m_retry later calls retryWaiting(). refresh() follows every
 * write, so the published maps always match the file plus the queue. Key tests post their result
 * back through the Qt event loop and are dropped when a newer generation exists.
 */
#include "app/KeyVaultStore.h"

#include "core/ModelCatalog.h"
#include "core/text/UTF8.h"
#include "providers/clients/ProviderClient.h"
#include "providers/transport/EventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QTextBoundaryFinder>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <vector>

namespace velmo::app {

using core::ProviderID;

namespace {

// Shown as the failed status when the lookup error is a missing key rather than an unreadable
// vault.
constexpr const char* kNoKeySaved = "No key saved";

// Trims on the bytes, so a key is stored exactly as typed apart from its ends.
std::string trimmed(const std::string& key) {
    return std::string(core::text::trimWhiteSpaceAndNewlines(key));
}

}  // namespace

KeyVaultStore::KeyVaultStore(core::SecureKeyStore store, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
    // Filling the maps here means statuses() and redactedKeys() are complete before any signal is
    // connected.
    refresh();
}

KeyVaultStore::~KeyVaultStore() {
    // At quit: the window is gone, so waiting here freezes nothing the user sees.
    if (auto lost = writeOrDrop(core::DataFolderLock::kWait)) SaveRetry::reportAtQuit(*lost);
}

std::vector<ProviderID> KeyVaultStore::waitingProviders() const {
    std::vector<ProviderID> providers;
    // Uses a linear search to skip duplicates, keeping the order of first change: queued changes
    // for p1, p2, p1 yield [p1, p2]. Raw values that map to no provider are skipped.
    for (const KeyChange& c : m_waiting) {
        const auto provider = core::providerFromRawValue(c.provider);
        if (provider && std::find(providers.begin(), providers.end(), *provider) == providers.end())
            providers.push_back(*provider);
    }
    return providers;
}

std::string KeyVaultStore::waitingSubject() const {
    const std::vector<ProviderID> providers = waitingProviders();
    std::string text = "The provider keys of ";
    for (std::size_t i = 0; i < providers.size(); ++i) {
        // Joins the names with commas and a final "and": three providers A, B, C give "A, B and
        // C", and two give "A and B".
        if (i > 0) text += i + 1 == providers.size() ? " and " : ", ";
        text += core::displayName(providers[i]);
    }
    return text;
}

std::optional<std::string> KeyVaultStore::finishWaiting(std::chrono::milliseconds wait) {
    // With nothing queued there is nothing to write, report or refresh.
    if (m_waiting.empty()) return std::nullopt;
    auto lost = writeOrDrop(wait);
    // refresh() sets lastError itself (the waiting message or none), so the loss sentence must be
    // set after it or it would be overwritten.
    refresh();
    if (lost) setLastError(*lost);
    return lost;
}

void KeyVaultStore::discardWaiting() {
    if (m_waiting.empty()) return;
    // Cancelling the retry keeps a scheduled attempt from writing the forgotten changes; refresh()
    // then shows the file alone.
    m_waiting.clear();
    m_retry.cancel();
    refresh();
}

std::optional<std::string> KeyVaultStore::writeOrDrop(std::chrono::milliseconds wait) {
    if (m_waiting.empty()) return std::nullopt;
    // The subject is built before writing because writeWaiting() empties m_waiting on a hard
    // failure.
    const std::string subject = waitingSubject();
    const auto error = writeWaiting(wait);
    // No error but a non-empty queue means the folder stayed busy for the whole `wait`; both that
    // and a hard failure drop the queue.
    if (!error && m_waiting.empty()) return std::nullopt;
    m_waiting.clear();
    m_retry.cancel();
    return subject + " were not saved. " +
           (error ? error->description()
                  : "The data folder " + m_store.vaultURL().parent_path().string() +
                        " stayed busy with another process's changes.");
}

std::string KeyVaultStore::maskedKey(const std::string& key) {
    // Grapheme boundaries make a base letter with combining marks, or a multi-code-point emoji,
    // count as one character. Offsets are QString UTF-16 positions, which mid() also uses.
    const QString s = QString::fromStdString(key);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toEnd();
    qsizetype start = s.size();
    // Walks back up to four boundaries from the end; toPreviousBoundary() returns -1 past the
    // start. "sk-12345" gives start 4 and "••••2345"; "abc" gives start 0 and "••••abc".
    for (int i = 0; i < 4; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) break;
        start = previous;
    }
    return "\u2022\u2022\u2022\u2022" + s.mid(start).toStdString();
}

void KeyVaultStore::refresh() {
    auto loaded = m_store.loadKeys();
    // An unreadable vault is treated as empty, so every provider below becomes unset.
    core::SecureKeyStore::KeyMap keys = loaded ? std::move(*loaded) : core::SecureKeyStore::KeyMap{};
    if (!loaded)
        setLastError(loaded.error().description());
    else if (!m_waiting.empty())
        setLastError(SaveRetry::waitingMessage(m_store.vaultURL().parent_path()));
    else
        setLastError(std::nullopt);
    // Over a vault that could be read only: nothing can be saved over one that cannot.
    if (loaded) applyWaiting(keys);
    // Only built-in providers are published; other entries in the vault are ignored here. An entry
    // with an empty value counts as no key.
    for (ProviderID p : core::builtInProviders()) {
        const auto it = keys.find(std::string(core::rawValue(p)));
        if (it != keys.end() && !it->second.empty()) {
            m_redactedKeys[p] = maskedKey(it->second);
            auto status = m_statuses.find(p);
            // A verified status survives a re-read, so a plain refresh does not erase a passed
            // test; any other status becomes saved.
            if (status == m_statuses.end() || status->second.kind != KeyStatus::Kind::verified)
                m_statuses[p] = KeyStatus::saved();
        } else {
            m_redactedKeys.erase(p);
            m_statuses[p] = KeyStatus::unset();
        }
    }
    // Both signals fire on every refresh, changed or not.
    emit redactedKeysChanged();
    emit statusesChanged();
}

Result<std::string, KeyVaultStore::KeyLookupError> KeyVaultStore::apiKey(ProviderID provider) const {
    // Reads the file anew and applies the queue, so a key that is still waiting is returned before
    // it reaches disk.
    auto keys = m_store.loadKeys();
    if (!keys) return KeyLookupError(keys.error());
    applyWaiting(*keys);
    const auto it = keys->find(std::string(core::rawValue(provider)));
    if (it == keys->end() || it->second.empty())
        return KeyLookupError(providers::ProviderError::missingAPIKey(provider));
    return it->second;
}

StoreResult KeyVaultStore::setKey(const std::string& key, ProviderID provider) {
    const std::string value = trimmed(key);
    // Whitespace-only input returns success without queuing anything or touching statuses.
    if (value.empty()) return std::monostate{};
    // Outside text is checked where it enters: such a key could never be sent, and a byte that is
    // not UTF-8 would make the whole vault unreadable.
    if (auto problem = core::SecureKeyStore::checkProviderKey(value))
        return fail("The key was not saved. " + problem->description());
    return change(provider, value, "The key was not saved. ");
}

StoreResult KeyVaultStore::deleteKey(ProviderID provider) {
    return change(provider, std::nullopt, "The key was not removed. ");
}

StoreResult KeyVaultStore::change(ProviderID provider, std::optional<std::string> key,
                                  std::string_view failed) {
    // Both flags are taken before the push: removal before `key` is moved, and othersWaited while
    // the queue still holds only earlier changes.
    const bool removal = !key;
    const bool othersWaited = !m_waiting.empty();
    m_waiting.push_back({std::string(core::rawValue(provider)), std::move(key)});
    // Under the data folder's lock, from what the file holds now: keys another process saved since
    // the last refresh stay. A vault that cannot be read is never overwritten.
    const auto error = writeWaiting(std::chrono::milliseconds(0));
    nextTestGeneration(provider);  // a test of the key this one replaces no longer counts
    // Setting saved before refresh() matters: refresh() keeps a verified status, so a replaced key
    // would otherwise still show the old key's verified result.
    setStatus(provider, removal ? KeyStatus::unset() : KeyStatus::saved());
    refresh();
    // A busy folder yields no error; the change stays queued and is shown as made.
    if (!error) return std::monostate{};
    std::string message = std::string(failed) + error->description();
    // writeWaiting() clears the whole queue on a hard failure, so earlier queued changes are lost
    // along with this one.
    if (othersWaited) message += " The earlier changes that were waiting to be saved were not saved either.";
    return fail(std::move(message));
}

std::optional<core::SecureKeyStore::VaultError> KeyVaultStore::writeWaiting(std::chrono::milliseconds wait) {
    // updateKeys hands the vault's current map to the lambda, so queued changes apply in order
    // over whatever another process saved.
    auto saved = m_store.updateKeys([this](core::SecureKeyStore::KeyMap& keys) { applyWaiting(keys); }, wait);
    // Only busy keeps the queue; success and every other error fall through and clear it.
    if (!saved && saved.error().kind == core::SecureKeyStore::VaultError::Kind::busy) {
        m_retry.schedule();
        return std::nullopt;
    }
    m_waiting.clear();
    m_retry.cancel();
    if (!saved) return saved.error();
    return std::nullopt;
}

void KeyVaultStore::retryWaiting() {
    if (m_waiting.empty()) return;
    const auto error = writeWaiting(std::chrono::milliseconds(0));
    // A non-empty queue means the folder is busy again, and writeWaiting() has already rescheduled
    // the retry.
    if (!m_waiting.empty()) return;  // still busy
    refresh();
    // Set after refresh() so the loss sentence replaces the message refresh() chose.
    if (error)
        setLastError("The key changes that were waiting to be saved were not saved. " + error->description());
}

void KeyVaultStore::applyWaiting(core::SecureKeyStore::KeyMap& keys) const {
    for (const KeyChange& c : m_waiting) {
        // Later changes win: a set followed by a delete for the same provider leaves no entry.
        if (c.key)
            keys[c.provider] = *c.key;
        else
            keys.erase(c.provider);
    }
}

void KeyVaultStore::setLastError(std::optional<std::string> error) {
    // Emits only on a real change, so repeated refreshes do not signal.
    if (error == m_lastError) return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

StoreResult KeyVaultStore::fail(std::string error) {
    setLastError(error);
    return StoreError{std::move(error)};
}

void KeyVaultStore::setStatus(ProviderID provider, KeyStatus status) {
    m_statuses[provider] = std::move(status);
    emit statusesChanged();
}

std::uint64_t KeyVaultStore::nextTestGeneration(ProviderID provider) {
    // operator[] starts a new provider at 0, so its first generation is 1.
    return ++m_testGenerations[provider];
}

void KeyVaultStore::setKeyTester(KeyTester tester) {
    m_tester = std::move(tester);
}

void KeyVaultStore::testKey(ProviderID provider, const core::ModelCatalog& catalog) {
    // Bumped before the lookup, so even a test that fails at once makes every earlier test of this
    // provider stale.
    const std::uint64_t generation = nextTestGeneration(provider);
    auto key = apiKey(provider);
    if (!key) {
        // A vault that cannot be read is named as such: "No key saved" would send the user to add
        // a key that may well be stored.
        const auto* vaultError = std::get_if<core::SecureKeyStore::VaultError>(&key.error());
        // get_if picks the vault's own error text; any other lookup error (a missing key) reads
        // "No key saved".
        setStatus(provider, KeyStatus::failed(vaultError ? vaultError->description() : kNoKeySaved));
        return;
    }
    setStatus(provider, KeyStatus::testing());

    // A weak copy: once the store is destroyed, m_alive's count drops to zero and lock() fails.
    std::weak_ptr<int> alive = m_alive;
    // The outcome is applied on the main thread, if the store still exists by then and no newer
    // test, save or removal of this provider has happened since the test started.
    auto done = [this, alive, provider, generation](KeyStatus status) {
        // Queued on the application object, so the lambda runs on the main thread whatever thread
        // calls done. `this` is used only after the alive check.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, provider, generation, status = std::move(status)]() mutable {
                if (!alive.lock()) return;
                // A save, removal or newer test since the start has raised the generation, so this
                // outcome is dropped.
                if (m_testGenerations[provider] != generation) return;
                setStatus(provider, std::move(status));
            },
            Qt::QueuedConnection);
    };
    std::optional<core::AIModel> fallback = catalog.cheapestModel(provider);
    if (m_tester) {
        // A custom tester takes the key, model and callback; the built-in client path below is
        // skipped.
        m_tester(provider, std::move(*key), std::move(fallback), std::move(done));
        return;
    }
    // Arguments are taken by value, so they live in the coroutine frame after testKey() returns.
    auto test = [](ProviderID p, std::string apiKey, std::optional<core::AIModel> model,
                   std::function<void(KeyStatus)> finish) -> boost::asio::awaitable<void> {
        const std::unique_ptr<providers::ProviderClient> client = providers::clientFor(p);
        // Both catch branches still call finish, so the status never stays at testing after an
        // exception.
        try {
            auto seconds = co_await client->testKey(std::move(apiKey), std::move(model));
            finish(seconds ? KeyStatus::verified(*seconds)
                           : KeyStatus::failed(seconds.error().errorDescription()));
        } catch (const std::exception& e) {
            finish(KeyStatus::failed(std::string("The key test could not run: ") + e.what()));
        } catch (...) {
            finish(KeyStatus::failed("The key test could not run."));
        }
    };
    // Detached: nothing awaits the coroutine, and its only output is the done callback.
    boost::asio::co_spawn(providers::EventLoop::shared().executor(),
                          test(provider, std::move(*key), std::move(fallback), std::move(done)),
                          boost::asio::detached);
}

}  // namespace velmo::app
