/*
 * Gathers the four stores whose saves can wait on a busy data folder into one view: waiting()
 * lists those holding an unsaved change, failure() gives a store's last error once it no longer
 * waits, discard() drops every waiting change, and finish() tries to write them all within one
 * time bound and returns what could not be saved. It emits changed() whenever any store's error
 * message or the vault's statuses change, so a listener re-queries waiting() and failure().
 */
#include "app/WaitingChanges.h"

#include "app/AppearanceStore.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/RouterConfigStore.h"

#include <algorithm>
#include <utility>

namespace velmo::app {

WaitingChanges::WaitingChanges(RouterConfigStore& routerConfig, LocalKeysStore& localKeys,
                               KeyVaultStore& vault, AppearanceStore& appearance,
                               std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      m_routerConfig(routerConfig),
      m_localKeys(localKeys),
      m_vault(vault),
      m_appearance(appearance),
      m_folder(std::move(folder)) {
    // Every store's message changes when a change begins or ends waiting; the vault's list of
    // providers may grow without it, and every vault change publishes its statuses.
    const auto notify = [this] { emit changed(); };
    connect(&m_routerConfig, &RouterConfigStore::lastErrorChanged, this, notify);
    connect(&m_localKeys, &LocalKeysStore::lastErrorChanged, this, notify);
    connect(&m_vault, &KeyVaultStore::lastErrorChanged, this, notify);
    connect(&m_vault, &KeyVaultStore::statusesChanged, this, notify);
    connect(&m_appearance, &AppearanceStore::lastErrorChanged, this, notify);
}

std::vector<WaitingChanges::Entry> WaitingChanges::waiting() const {
    std::vector<Entry> entries;
    const auto add = [&](Store store, JSONFileSaver& saver) {
        if (saver.waiting()) entries.push_back({store, saver.subject(), saver.file()});
    };
    add(Store::routerConfig, m_routerConfig.saver());
    add(Store::localKeys, m_localKeys.saver());
    // The vault has no single saver here: it counts as waiting when any provider waits, and its
    // entry names the vault file.
    if (!m_vault.waitingProviders().empty())
        entries.push_back({Store::vault, m_vault.waitingSubject(), m_vault.store().vaultURL()});
    add(Store::appearance, m_appearance.saver());
    return entries;
}

std::optional<std::string> WaitingChanges::failure(Store store) const {
    const auto stillWaiting = [&] {
        const auto entries = waiting();
        return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.store == store; });
    };
    // For a store that still waits, the last error is only the not-saved-yet note, not a failure,
    // so nothing is reported.
    if (stillWaiting()) return std::nullopt;
    switch (store) {
        case Store::routerConfig:
            return m_routerConfig.lastError();
        case Store::localKeys:
            return m_localKeys.lastError();
        case Store::vault:
            return m_vault.lastError();
        case Store::appearance:
            return m_appearance.lastError();
    }
    // Reached only for a Store value outside the enum's named cases.
    return std::nullopt;
}

void WaitingChanges::discard() {
    // Reading a file again drops its store's waiting change; the others forget theirs.
    if (m_routerConfig.saver().waiting()) (void)m_routerConfig.reload();
    if (m_localKeys.saver().waiting()) (void)m_localKeys.reload();
    m_vault.discardWaiting();
    m_appearance.discardWaiting();
}

std::vector<std::string> WaitingChanges::finish(std::chrono::milliseconds limit) {
    // One bound for all: the first store waits for the folder, the others mostly find it free.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    std::vector<std::string> lost;
    // Stores share one deadline in this order, and each later one gets only what is left, possibly
    // zero: with a 2000 ms limit and the router config taking 1500 ms, the keys get 500 ms and the
    // vault less.
    for (JSONFileSaver* saver : {&m_routerConfig.saver(), &m_localKeys.saver()})
        if (auto report = saver->finish(left())) lost.push_back(std::move(*report));
    if (auto report = m_vault.finishWaiting(left())) lost.push_back(std::move(*report));
    if (auto report = m_appearance.saver().finish(left())) lost.push_back(std::move(*report));
    return lost;
}

}  // namespace velmo::app
