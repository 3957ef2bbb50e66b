#include "app/RouterConfigStore.h"

#include "core/time/Clock.h"
#include "core/time/Iso8601.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <system_error>

namespace velmo::app {

namespace {

std::filesystem::path configFile(const core::PersistenceService& persistence) {
    return persistence.fileURL(core::PersistenceService::kRouterConfigFile);
}

}  // namespace

RouterConfigStore::RouterConfigStore(core::PersistenceService persistence, QObject* parent)
    : QObject(parent),
      m_persistence(std::move(persistence)),
      m_state(
          m_saver, [this] { emit configChanged(); }, [this] { emit lastErrorChanged(); }),
      m_saver(m_persistence, core::PersistenceService::kRouterConfigFile, "The routing configuration",
              [this](const JSONFileSaver::Outcome& outcome) { m_state.retried(outcome); }) {
    (void)reload();
}

StoreResult RouterConfigStore::reload() {
    m_saver.discard();
    const auto file = configFile(m_persistence);
    auto loaded = core::loadRouterConfig(file);
    core::RouterConfig config;
    if (loaded) {
        config = std::move(*loaded);
    } else if (loaded.error().kind != core::FileLoadError::Kind::missing) {
        // Never start over a file we could not read: the next save would lose the user's rules.
        m_loaded = false;
        const char* what = loaded.error().kind == core::FileLoadError::Kind::unreadable
                               ? "could not be read"
                               : "is not a valid routing configuration";
        m_loadProblem = "The routing configuration file " + file.string() + " " + what + " (" +
                        loaded.error().message + ").";
        m_state.load({});
        return m_state.failure(
            m_loadProblem +
            " Aliases, fallback chains, disabled models and favourites cannot be changed until "
            "it is fixed, or removed to start from an empty configuration.");
    }
    m_loaded = true;
    m_loadProblem.clear();
    m_state.load(std::move(config));
    m_state.setLastError(std::nullopt);
    return std::monostate{};
}

StoreResult RouterConfigStore::ensureLoaded() {
    if (m_loaded) return std::monostate{};
    return reload();
}

Result<core::DataFolderLock, StoreError> RouterConfigStore::lockForChange() {
    auto lock = m_persistence.lock(std::chrono::milliseconds(0));
    if (!lock)
        return m_state.failure(m_saver.notSaved(lock.error().description()) + ". Nothing was changed.");
    return std::move(lock).value();
}

StoreResult RouterConfigStore::setConfig(core::RouterConfig config) {
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    return commit(std::move(config));
}

StoreResult RouterConfigStore::commit(core::RouterConfig config, const core::DataFolderLock* lock) {
    const boost::json::value document = core::toJson(config);
    const auto outcome = lock ? m_saver.save(*lock, document) : m_saver.save(document);
    return m_state.settle(std::move(config), outcome);
}

template <typename Edit>
StoreResult RouterConfigStore::edit(Edit change) {
    // Load first: an edit is made to what the file holds now, never to a stand-in for a file
    // that could not be read.
    if (auto loaded = ensureLoaded(); !loaded) return loaded;
    auto c = m_state.current();
    if (!change(c)) return std::monostate{};
    return commit(std::move(c));
}

StoreResult RouterConfigStore::setDisabled(bool disabled, const std::string& namespacedID) {
    return edit([&](core::RouterConfig& c) {
        c.setDisabled(disabled, namespacedID);
        return true;
    });
}

StoreResult RouterConfigStore::toggleFavorite(const std::string& namespacedID) {
    return edit([&](core::RouterConfig& c) {
        c.toggleFavorite(namespacedID);
        return true;
    });
}

StoreResult RouterConfigStore::setAlias(std::string_view alias, std::string target) {
    return edit([&](core::RouterConfig& c) { return c.setAlias(alias, std::move(target)); });
}

StoreResult RouterConfigStore::removeAlias(const std::string& alias) {
    return edit([&](core::RouterConfig& c) {
        c.removeAlias(alias);
        return true;
    });
}

StoreResult RouterConfigStore::setChain(const std::string& namespacedID, std::vector<std::string> chain) {
    return edit([&](core::RouterConfig& c) {
        c.setChain(namespacedID, std::move(chain));
        return true;
    });
}

Result<std::string, StoreError> RouterConfigStore::exportData() {
    // What the file holds now; an empty stand-in for a file that could not be read is no export.
    if (auto loaded = ensureLoaded(); !loaded)
        return StoreError{"The config was not exported. " + m_loadProblem +
                          " Fix or remove it, or import a config to replace it."};
    return core::exportRouterConfig(m_state.current());
}

bool RouterConfigStore::fileNeedsRepair() {
    return !ensureLoaded();
}

StoreResult RouterConfigStore::importData(std::string_view bytes, DamagedFile damaged) {
    auto c = core::importRouterConfig(bytes);
    if (!c) return StoreError{c.error().message};
    // A refusal writes nothing and needs no lock; otherwise a file that could not be used is read
    // once more under the lock before it is replaced or moved aside. An import is one action the
    // user just took in a dialog: a folder another process keeps busy fails it at once, and the
    // dialog says so.
    if (auto loaded = ensureLoaded(); !loaded && damaged == DamagedFile::refuse) return loaded;
    auto lock = lockForChange();
    if (!lock) return lock.error();
    if (ensureLoaded()) return commit(std::move(*c), &*lock);

    // The user chose to replace a file that cannot be used: it is kept beside the new one.
    const auto file = configFile(m_persistence);
    auto aside = moveAside(file);
    if (!aside) return m_state.failure(aside.error().message);
    if (auto saved = commit(std::move(*c), &*lock); !saved) {
        std::error_code ec;
        std::filesystem::rename(*aside, file, ec);  // back where it was: nothing changed
        return saved;
    }
    m_loaded = true;
    m_loadProblem.clear();
    return std::monostate{};
}

Result<std::filesystem::path, StoreError> RouterConfigStore::moveAside(const std::filesystem::path& file) {
    // "router-config.json.damaged-20250301T093000Z", with "-2", "-3", ... when that name is taken.
    std::string stamp = core::formatISO8601(core::Clock::current().now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    const std::string base = file.string() + ".damaged-" + stamp;
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path aside = n == 1 ? base : base + "-" + std::to_string(n);
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
        std::filesystem::rename(file, aside, ec);
        if (!ec) return aside;
        break;
    }
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return StoreError{"The damaged routing configuration file " + file.string() +
                      " could not be moved aside (" + ec.message() + "). Nothing was changed."};
}

}  // namespace velmo::app
