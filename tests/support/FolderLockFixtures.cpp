/*
 * Builds fixtures for folder-lock tests. badLockFiles lists ways the folder's ".lock" entry can be
 * unusable, each with a setup function and the expected message text. ForeignFolderLock takes an
 * exclusive flock on that file in a forked child, so a different process holds it. Two pipes order
 * the handshake: the child reports on ready whether it took the lock, then blocks reading go until
 * the parent closes its end in release().
 */
#include "support/FolderLockFixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <fstream>

namespace velmo::test {

namespace fs = std::filesystem;

namespace {

fs::path lockOf(const fs::path& folder) {
    return folder / ".lock";
}

void makeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path keeps the zeroed terminator; a longer path is
    // cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);  // the socket file stays
}

}  // namespace

std::vector<BadLockFile> badLockFiles() {
    std::vector<BadLockFile> cases{
        {"a link to a file",
         [](const fs::path& folder) {
             std::ofstream(folder.parent_path() / "elsewhere") << "x";
             fs::create_symlink(folder.parent_path() / "elsewhere", lockOf(folder));
         },
         "is a symbolic link"},
        {"a link to nowhere",
         [](const fs::path& folder) { fs::create_symlink(folder / "missing", lockOf(folder)); },
         "is a symbolic link"},
        {"a directory", [](const fs::path& folder) { fs::create_directory(lockOf(folder)); },
         "is a directory"},
        {"a socket", [](const fs::path& folder) { makeSocket(lockOf(folder)); }, "is not a regular file"},
        {"a FIFO", [](const fs::path& folder) { ::mkfifo(lockOf(folder).c_str(), 0600); },
         "is not a regular file"},
    };
    // Root ignores permission bits, so the two permission cases are added only for other users.
    if (::geteuid() != 0) {
        cases.push_back({"a read-only file",
                         [](const fs::path& folder) {
                             std::ofstream(lockOf(folder)) << "";
                             fs::permissions(lockOf(folder), fs::perms::owner_read);
                         },
                         "cannot be opened for writing: Permission denied"});
        cases.push_back({"missing in a read-only folder",
                         [](const fs::path& folder) {
                             // The folder stays readable and searchable but not writable, so no
                             // ".lock" can be created in it.
                             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                         },
                         "cannot be created: Permission denied"});
    }
    return cases;
}

ForeignFolderLock::ForeignFolderLock(const fs::path& folder) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const std::string file = lockOf(folder).string();
    m_child = ::fork();
    if (m_child == 0) {
        // Only async-signal-safe calls from here: the parent may have other threads.
        ::close(ready[0]);
        ::close(go[1]);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // taken is 1 only when both the open and the flock succeeded.
        const char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &taken, 1);
        char byte = 0;
        // read returns 0 once the parent closes its write end in release(); the child then exits
        // and its lock goes with it.
        while (::read(go[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    m_release = go[1];
    char taken = 0;
    // Held only if the fork worked and the child reported success; a failed fork, or a child that
    // ended before writing, leaves it false.
    m_held = m_child > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 1;
    ::close(ready[0]);
}

ForeignFolderLock::~ForeignFolderLock() {
    release();
}

void ForeignFolderLock::release() {
    if (m_release >= 0) ::close(m_release);
    m_release = -1;
    // waitpid reaps the child, so once release() returns, the child's lock is gone.
    if (m_child > 0) {
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }
    m_child = -1;
    m_held = false;
}

}  // namespace velmo::test
