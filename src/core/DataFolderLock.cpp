#include "core/DataFolderLock.h"

#include "core/text/Concat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace velmo::core {

namespace fs = std::filesystem;

std::string DataFolderLock::Error::description() const {
    const std::string place = folder.string();
    switch (kind) {
        case Kind::busy:
            return text::concat({"the data folder ", place,
                                 " is busy with another process's changes; try again in a moment"});
        case Kind::fileSystem:
            return text::concat({"the data folder ", place, " could not be locked: ", fileError.message()});
        case Kind::lockFile:
            break;
    }
    const std::string file = text::concat({"the data folder's lock file ", lockFile().string()});
    switch (problem) {
        case Problem::symbolicLink:
            return text::concat({file, " is a symbolic link, which is never followed; remove it"});
        case Problem::directory:
            return text::concat({file, " is a directory; remove it"});
        case Problem::notRegularFile:
            return text::concat({file, " is not a regular file; remove it"});
        case Problem::cannotCreate:
            return text::concat({file, " cannot be created: ", fileError.message()});
        case Problem::cannotOpen:
            return text::concat({file, " cannot be opened for writing: ", fileError.message()});
        case Problem::cannotLock:
            return text::concat({file, " cannot be locked: ", fileError.message()});
    }
    return text::concat({file, " cannot be used"});
}

namespace {

using Error = DataFolderLock::Error;

Error lockFileError(const fs::path& folder, Error::Problem problem, int error = 0) {
    std::error_code code;
    if (error != 0) code = std::error_code(error, std::generic_category());
    return Error{Error::Kind::lockFile, code, folder, problem};
}

// Why opening the lock file failed with `error`: what is in its place decides.
Error openFailure(const fs::path& folder, int error) {
    using Problem = Error::Problem;
    const fs::path file = folder / DataFolderLock::kFileName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return lockFileError(folder, Problem::symbolicLink);
        if (S_ISDIR(st.st_mode)) return lockFileError(folder, Problem::directory);
        if (!S_ISREG(st.st_mode)) return lockFileError(folder, Problem::notRegularFile);
        return lockFileError(folder, Problem::cannotOpen, error);
    }
    // Nothing there: the folder itself is the trouble, unless it exists and refuses a new file.
    if (errno == ENOENT && error != ENOENT && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return lockFileError(folder, Problem::cannotCreate, error);
    return Error{Error::Kind::fileSystem, std::error_code(error, std::generic_category()), folder};
}

}  // namespace

Result<DataFolderLock, DataFolderLock::Error> DataFolderLock::acquire(const fs::path& folder,
                                                                      std::chrono::milliseconds wait) {
    if (folder.empty())
        return Error{Error::Kind::fileSystem, std::make_error_code(std::errc::no_such_file_or_directory),
                     folder};
    // Opened for writing although nothing is ever written: on NFS (and CIFS) flock is carried out
    // as a lock of the whole file, and an exclusive one is refused (EBADF) to a read-only
    // descriptor, which would fail every save of a home folder on such a share. O_NOFOLLOW: a link
    // in the lock file's place is refused rather than followed to wherever it points; O_NONBLOCK:
    // a FIFO there must not hang the writer.
    const int fd =
        ::open((folder / kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return openFailure(folder, errno);
    DataFolderLock lock(fd, folder);
    // A FIFO or a device opens, but is no file of ours to lock.
    if (struct stat st{}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return lockFileError(folder, Error::Problem::notRegularFile);

    // flock itself cannot time out: poll without blocking, backing off from 1 ms to 20 ms, which
    // keeps a wait short next to a writer's few milliseconds under the lock.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return lockFileError(folder, Error::Problem::cannotLock, errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Error{Error::Kind::busy, {}, folder};
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{20});
    }
}

DataFolderLock::DataFolderLock(int fd, fs::path folder) : m_fd(fd), m_folder(std::move(folder)) {}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_folder(std::move(other.m_folder)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = std::move(other.m_folder);
    }
    return *this;
}

DataFolderLock::~DataFolderLock() {
    release();
}

void DataFolderLock::release() {
    // Closing the only descriptor of this open releases its lock.
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

}  // namespace velmo::core
