#pragma once

#include "core/DataFolderLock.h"
#include "core/Result.h"

#include <boost/json/fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmo::core {

// Why one of the data folder's files could not be loaded. Callers that must fail closed (the
// gateway reading "local-keys.json") tell `missing` apart from the other two; the stores treat
// every kind alike and start from their defaults.
struct FileLoadError {
    enum class Kind {
        missing,      // no such file
        unreadable,   // exists but could not be opened or read (permissions, a folder in the way, I/O)
        undecodable,  // read, but not the expected JSON document
    };
    Kind kind = Kind::missing;
    std::string message;  // what went wrong, for a diagnostic; never holds the file's content
};

// The data folder and the JSON coding every store of it shares: pretty-printed output with sorted
// keys, ISO 8601 dates (see core/time/Iso8601.h) and atomic whole-file writes.
//
// A small value: copies are cheap and immutable, safe to hand to any thread.
class PersistenceService {
public:
    // File names of the folder.
    static constexpr std::string_view kAppearanceFile = "appearance.json";
    static constexpr std::string_view kRouterConfigFile = "router-config.json";
    static constexpr std::string_view kLocalKeysFile = "local-keys.json";
    static constexpr std::string_view kVaultFile = "vault.vl";

    // Uses `root` as the data folder (tests pass a temporary folder) and creates it, with any
    // missing parents, mode 0700. A creation failure is ignored: loads then find no files and
    // saves fail.
    explicit PersistenceService(std::filesystem::path root);

    // The process-wide instance on the default folder, created (with its folder) on first use,
    // exactly once even when several threads ask at the same time. Returned by value.
    static PersistenceService shared();

    // $XDG_DATA_HOME/VelmoRouter when XDG_DATA_HOME is an absolute path, else
    // <home>/.local/share/VelmoRouter with the home folder from $HOME, else from the password
    // database. Nothing when no home folder can be found. Never under the working directory.
    static std::optional<std::filesystem::path> defaultRootDirectory();
    // rawHomeDirectory() normalised: "." and ".." steps resolved and doubled or trailing "/"
    // removed, without touching the file system, so that "/home/u/" and "/home/u" name the same
    // home (the vault's key derivation depends on this text).
    static std::optional<std::string> homeDirectory();
    // $HOME when it is an absolute path, else the password database's entry for this user, as
    // written. A relative $HOME counts as unset, as a relative XDG_DATA_HOME does: it would name a
    // different folder in every working directory.
    static std::optional<std::string> rawHomeDirectory();

    const std::filesystem::path& rootDirectory() const { return m_root; }
    // rootDirectory() with `fileName` appended (empty when there is no data folder).
    std::filesystem::path fileURL(std::string_view fileName) const;

    // The shared encoder: pretty-printed, sorted keys, ending with a line feed.
    static std::string encode(const boost::json::value& v);
    // The shared decoder: a whole JSON document or nothing.
    static std::optional<boost::json::value> decode(std::string_view text);

    // Reads a whole file, telling "no such file" apart from any other failure.
    static Result<std::string, FileLoadError> readFile(const std::filesystem::path& file);
    // readFile() followed by decode(); a syntax error gives `undecodable`.
    static Result<boost::json::value, FileLoadError> readJSON(const std::filesystem::path& file);

    // Replaces `file` with exactly `bytes`: a temporary file (mode 0600) in the same folder is
    // written in full, flushed to disk and renamed over the target, then the folder is flushed.
    // On any failure the old file is left as it was and the temporary file is removed. A symbolic
    // link at `file` is never replaced: that fails with `too_many_symbolic_link_levels` (ELOOP, as
    // an open with O_NOFOLLOW would) and writes nothing.
    // Returns the failure, or an empty error code on success.
    static std::error_code writeAtomically(const std::filesystem::path& file, std::string_view bytes);
    // Creates `dir` and any missing parents with mode 0700; an existing folder is fine.
    static std::error_code createDirectories(const std::filesystem::path& dir);

    // The folder's lock (see DataFolderLock), waiting up to `wait` for another writer. Every save
    // takes it first, and a store that changes what its file holds reads the file under it too.
    // Without a data folder: `fileSystem` (no such file or directory).
    Result<DataFolderLock, DataFolderLock::Error> lock(
        std::chrono::milliseconds wait = DataFolderLock::kWait) const;

    // encode() then writeAtomically() to fileURL(fileName), by a caller holding the folder's
    // `lock`. A document holding a string that is not valid UTF-8 is refused
    // (std::errc::illegal_byte_sequence) and nothing is written.
    std::error_code saveJSON(const DataFolderLock& lock, std::string_view fileName,
                             const boost::json::value& v) const;

private:
    std::filesystem::path m_root;
};

}  // namespace velmo::core
