#include "core/PersistenceService.h"

#include "core/json/Json.h"

#include <boost/json/value.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace velmo::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "VelmoRouter";

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// Closes a descriptor on every path.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncDirectory(const fs::path& dir) {
    // Best effort: makes the rename durable; some file systems refuse fsync on folders.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

PersistenceService::PersistenceService(fs::path root) : m_root(std::move(root)) {
    if (!m_root.empty()) createDirectories(m_root);
}

PersistenceService PersistenceService::shared() {
    // Created exactly once, on first use; the value never changes afterwards. With no home folder
    // at all the data folder is left empty, so every load finds nothing and every save fails.
    static const PersistenceService instance(defaultRootDirectory().value_or(fs::path()));
    return instance;
}

std::optional<std::string> PersistenceService::homeDirectory() {
    auto raw = rawHomeDirectory();
    if (!raw) return std::nullopt;
    std::string normal = fs::path(*raw).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (normal.empty()) return std::nullopt;
    return normal;
}

std::optional<std::string> PersistenceService::rawHomeDirectory() {
    // A relative $HOME is no home at all: the data folder would follow the working directory.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buf(static_cast<std::size_t>(size));
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
        return std::string(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> PersistenceService::defaultRootDirectory() {
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / kFolderName;
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return fs::path(*home) / ".local" / "share" / kFolderName;
}

fs::path PersistenceService::fileURL(std::string_view fileName) const {
    // Without a data folder there is no file: never fall back to the working directory.
    if (m_root.empty()) return {};
    return m_root / fileName;
}

std::string PersistenceService::encode(const boost::json::value& v) {
    std::string out = json::write(v, json::Style::prettySorted);
    out.push_back('\n');
    return out;
}

std::optional<boost::json::value> PersistenceService::decode(std::string_view text) {
    return json::parse(text);
}

Result<std::string, FileLoadError> PersistenceService::readFile(const fs::path& file) {
    using Kind = FileLoadError::Kind;
    if (file.empty()) return FileLoadError{Kind::missing, "no data folder"};
    // O_NONBLOCK: a FIFO in the file's place must not hang the caller (it has no effect on the
    // regular files we accept below).
    FileDescriptor f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) {
        const auto ec = lastError();
        if (ec == std::errc::no_such_file_or_directory) return FileLoadError{Kind::missing, ec.message()};
        return FileLoadError{Kind::unreadable, ec.message()};
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return FileLoadError{Kind::unreadable, lastError().message()};
    if (!S_ISREG(st.st_mode)) return FileLoadError{Kind::unreadable, "not a regular file"};
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileLoadError{Kind::unreadable, lastError().message()};
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

Result<boost::json::value, FileLoadError> PersistenceService::readJSON(const fs::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return bytes.error();
    std::string why;
    auto v = json::parse(*bytes, &why);
    if (!v) return FileLoadError{FileLoadError::Kind::undecodable, "not valid JSON: " + why};
    return std::move(*v);
}

std::error_code PersistenceService::createDirectories(const fs::path& dir) {
    if (dir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // Walk down from the first existing ancestor, creating each missing level with mode 0700.
    std::vector<fs::path> missing;
    fs::path p = dir;
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            break;
        }
        if (errno != ENOENT) return lastError();
        missing.push_back(p);
        const fs::path parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    }
    return {};
}

std::error_code PersistenceService::writeAtomically(const fs::path& file, std::string_view bytes) {
    if (file.empty() || !file.has_filename()) return std::make_error_code(std::errc::invalid_argument);
    // The rename would replace a symbolic link itself, not the file it points to (and a dangling
    // one would silently become a regular file): leave it for the user to resolve.
    if (struct stat st{}; ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::string name = ".";
    name += file.filename().string();
    name += ".tmp-XXXXXX";
    std::string tmpl = (dir / name).string();
    // mkstemp creates the file with mode 0600 and O_EXCL.
    FileDescriptor f{::mkostemp(tmpl.data(), O_CLOEXEC)};
    if (f.fd < 0) return lastError();
    std::error_code ec;
    if (::fchmod(f.fd, 0600) != 0 || !writeAll(f.fd, bytes) || ::fsync(f.fd) != 0) ec = lastError();
    if (!ec && ::close(f.release()) != 0) ec = lastError();
    if (!ec && ::rename(tmpl.c_str(), file.c_str()) != 0) ec = lastError();
    if (ec) {
        ::unlink(tmpl.c_str());
        return ec;
    }
    syncDirectory(dir);
    return {};
}

Result<DataFolderLock, DataFolderLock::Error> PersistenceService::lock(std::chrono::milliseconds wait) const {
    return DataFolderLock::acquire(m_root, wait);
}

std::error_code PersistenceService::saveJSON(const DataFolderLock& /*lock*/, std::string_view fileName,
                                             const boost::json::value& v) const {
    if (m_root.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // Text that is not UTF-8 would make the file unreadable to every JSON reader (and be lost at
    // the next load): refuse it rather than write it, or alter it silently.
    if (!json::isValidText(v)) return std::make_error_code(std::errc::illegal_byte_sequence);
    return writeAtomically(fileURL(fileName), encode(v));
}

}  // namespace velmo::core
