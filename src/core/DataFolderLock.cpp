#include "core/DataFolderLock.h"

#include "core/text/Concat.h"

#include <fcntl.h>
#include <sys/file.h>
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
    }
    return text::concat({"the data folder ", place, " could not be locked"});
}

Result<DataFolderLock, DataFolderLock::Error> DataFolderLock::acquire(const fs::path& folder,
                                                                      std::chrono::milliseconds wait) {
    using Kind = Error::Kind;
    const auto failed = [&folder](int error) {
        return Error{Kind::fileSystem, std::error_code(error, std::generic_category()), folder};
    };
    if (folder.empty()) return failed(ENOENT);
    // Opened for writing although nothing is ever written: on NFS (and CIFS) flock is carried out
    // as a lock of the whole file, and an exclusive one is refused (EBADF) to a read-only
    // descriptor, which would fail every save of a home folder on such a share. O_NOFOLLOW: a link
    // in the lock file's place is refused rather than followed to wherever it points; O_NONBLOCK:
    // a FIFO there must not hang the writer.
    const int fd =
        ::open((folder / kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return failed(errno);
    DataFolderLock lock(fd, folder);

    // flock itself cannot time out: poll without blocking, backing off from 1 ms to 20 ms, which
    // keeps a wait short next to a writer's few milliseconds under the lock.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return failed(errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Error{Kind::busy, {}, folder};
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
