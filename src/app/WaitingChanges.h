#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmo::app {

class AppearanceStore;
class KeyVaultStore;
class LocalKeysStore;
class RouterConfigStore;

// The changes of the data folder's stores that wait in memory because another process holds the
// folder's lock (see JSONFileSaver and KeyVaultStore), seen together for quitting: what waits, how
// each wait ended, and the two ways to end them all at once. The stores go on retrying by
// themselves; nothing here waits on the main thread except finish(). Main thread only; the stores
// must outlive it.
class WaitingChanges final : public QObject {
    Q_OBJECT
public:
    // The stores, in the order listed.
    enum class Store { routerConfig, localKeys, vault, appearance };

    struct Entry {
        Store store;
        // What waits, as the subject of a sentence: "The routing configuration", "The provider keys
        // of OpenAI and Anthropic".
        std::string what;
        std::filesystem::path file;
        bool operator==(const Entry&) const = default;
    };

    WaitingChanges(RouterConfigStore& routerConfig, LocalKeysStore& localKeys, KeyVaultStore& vault,
                   AppearanceStore& appearance, std::filesystem::path folder, QObject* parent = nullptr);

    // The stores whose changes wait now.
    std::vector<Entry> waiting() const;
    bool empty() const { return waiting().empty(); }
    // The data folder they wait for.
    const std::filesystem::path& folder() const { return m_folder; }
    // Once `store`'s changes no longer wait: why their save failed (the store's own sentence, which
    // says what became of them), or nothing when they were saved.
    std::optional<std::string> failure(Store store) const;

    // Forgets every waiting change (the user chose to quit without them): nothing more is written,
    // and the files keep what they hold.
    void discard();
    // Writes every waiting change, waiting up to `limit` in all for the folder, on the calling
    // thread (only once no window is left to freeze: the session ends), and drops what still
    // cannot be written. Returns one sentence for each store whose changes were lost.
    std::vector<std::string> finish(std::chrono::milliseconds limit);

signals:
    // What waits may have changed: a change began to wait, or a wait ended.
    void changed();

private:
    RouterConfigStore& m_routerConfig;
    LocalKeysStore& m_localKeys;
    KeyVaultStore& m_vault;
    AppearanceStore& m_appearance;
    std::filesystem::path m_folder;
};

}  // namespace velmo::app
