#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmo::test {

// One kind of thing that can sit where a data folder's lock file ".lock" belongs, and the words
// the lock's error uses for it.
struct BadLockFile {
    std::string name;
    // Puts the thing at `folder`/.lock (the folder exists).
    std::function<void(const std::filesystem::path& folder)> make;
    // What the error says about the lock file, after its path.
    std::string problem;
};

// A symbolic link (to a file, and one to nowhere), a directory, a socket, a FIFO and, unless the
// tests run as root (who may write anything), a lock file and a folder that refuse writing.
std::vector<BadLockFile> badLockFiles();

// Holds a data folder's lock from another process (a child that takes it and waits), as a second
// program saving to the folder does, until release() or destruction.
class ForeignFolderLock {
public:
    // Returns once the child holds the lock of `folder` (which must exist).
    explicit ForeignFolderLock(const std::filesystem::path& folder);
    ~ForeignFolderLock();
    ForeignFolderLock(const ForeignFolderLock&) = delete;
    ForeignFolderLock& operator=(const ForeignFolderLock&) = delete;

    // Whether the child took the lock.
    bool held() const { return m_held; }
    // Lets the child end, which releases the lock; waits for it.
    void release();

private:
    pid_t m_child = -1;
    int m_release = -1;  // closed to let the child go
    bool m_held = false;
};

}  // namespace velmo::test
