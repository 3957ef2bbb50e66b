#pragma once

#include "core/Result.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmo::core {

// The data folder's exclusive lock: every read-modify-write of one of the folder's files holds it
// from the read to the rename, so that two writers (processes, or threads of one process) never
// both start from the same content and the later one drops the earlier one's change. Readers take
// no lock: every write replaces its file atomically.
//
// An advisory `flock` on the file ".lock" in the folder (created with mode 0600 when missing, opened
// O_CLOEXEC so that no child process inherits the lock, and never removed: a removed lock file lets
// two writers lock two different files). The lock is released when the object is destroyed, and by
// the system when the process ends, however it ends. Only a regular file serves: anything else in
// its place (a link, a folder, a socket, ...) is refused with an error that names the lock file and
// what is wrong with it, so that the user can remove it.
//
// Not re-entrant: a second acquire() of the same folder while this thread holds it waits (locks of
// two separate opens conflict even within one process), so a holder never acquires again.
class DataFolderLock {
public:
    static constexpr std::string_view kFileName = ".lock";
    // How long a writer waits for another one before it gives up and changes nothing.
    static constexpr std::chrono::milliseconds kWait{5000};

    struct Error {
        enum class Kind {
            busy,        // another writer held the lock for the whole wait
            fileSystem,  // the folder is missing or cannot be reached (see `fileError`)
            lockFile,    // the lock file itself cannot serve (see `problem`)
        };
        // For lockFile: what is wrong with the file at ".lock".
        enum class Problem {
            symbolicLink,  // never followed: it could lead anywhere
            directory,
            notRegularFile,  // a socket, a FIFO, a device
            cannotCreate,    // missing, and the folder refuses a new file (see `fileError`)
            cannotOpen,      // a regular file that cannot be opened for writing (see `fileError`)
            cannotLock,      // opened, but the file system refuses the lock (see `fileError`)
        };
        Kind kind = Kind::busy;
        std::error_code fileError;  // for fileSystem, and for the lock file's problems that say so
        std::filesystem::path folder;
        Problem problem = Problem::cannotOpen;  // for lockFile

        // The lock file's path.
        std::filesystem::path lockFile() const { return folder / kFileName; }
        // A clause for the caller's own sentence: "the data folder /home/u/.local/share/VelmoRouter
        // is busy with another process's changes; try again in a moment", "the data folder's lock
        // file /home/u/.local/share/VelmoRouter/.lock is a directory", ...
        std::string description() const;
    };

    // Waits up to `wait` for the lock of `folder`, which must exist (it is not created here). A
    // zero wait tries once and never blocks.
    static Result<DataFolderLock, Error> acquire(const std::filesystem::path& folder,
                                                 std::chrono::milliseconds wait = kWait);

    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock();

    const std::filesystem::path& folder() const { return m_folder; }

private:
    DataFolderLock(int fd, std::filesystem::path folder);
    void release();

    int m_fd = -1;
    std::filesystem::path m_folder;
};

}  // namespace velmo::core
