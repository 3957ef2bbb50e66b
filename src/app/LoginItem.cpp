/*
 * Turns launch at login on and off through a desktop entry in the user's autostart folder. The
 * entry path comes from an absolute XDG_CONFIG_HOME or else home/.config. registerItem() writes
 * the entry with a quoted Exec line, unregisterItem() deletes it, and isEnabled() is true while a
 * regular file exists there.
 */
#include "app/LoginItem.h"

#include "core/PersistenceService.h"

#include <QCoreApplication>

#include <cstdlib>
#include <system_error>

namespace velmo::app {

namespace {

std::string executablePath() {
    // Prefers Qt's path once an application object exists, and otherwise reads the /proc/self/exe
    // link. Any error gives an empty string, which registerItem() reports.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

}  // namespace

LoginItem::LoginItem() : LoginItem(defaultEntryFile(), executablePath()) {}

LoginItem::LoginItem(std::filesystem::path entryFile, std::string executable)
    : m_entryFile(std::move(entryFile)), m_executable(std::move(executable)) {}

std::filesystem::path LoginItem::defaultEntryFile() {
    std::filesystem::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an empty or relative one falls back to the home
    // folder.
    if (xdg && xdg[0] == '/') {
        config = xdg;
    } else if (const auto home = core::PersistenceService::homeDirectory()) {
        config = std::filesystem::path(*home) / ".config";
    } else {
        // An empty path makes isEnabled() false, registerItem() report no home folder, and
        // unregisterItem() do nothing.
        return {};
    }
    return config / "autostart" / kEntryFileName;
}

bool LoginItem::isEnabled() const {
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing; the entry then reads as absent.
    return !m_entryFile.empty() && std::filesystem::is_regular_file(m_entryFile, ec);
}

std::string LoginItem::entryText(const std::string& executable) {
    // Inside a quoted Exec argument, '"', '`', '$' and '\' take a backslash; '%' is doubled
    // because it starts a field code even inside quotes.
    std::string quoted = "\"";
    for (const char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        // Line breaks are dropped because a desktop entry value must stay on one line.
        if (c == '\n' || c == '\r') continue;
        quoted += c;
    }
    quoted += '"';
    // The desktop entry format escapes '\' once more in every string value.
    std::string exec;
    // Two passes: /opt/a$b is first quoted as "/opt/a\$b", then its backslash doubled to
    // "/opt/a\\$b"; 100% becomes "100%%".
    for (const char c : quoted) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmo Router\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LoginItem::registerItem() const {
    if (m_entryFile.empty())
        return "Velmo Router could not be added to the login items: no home folder was found.";
    if (m_executable.empty())
        return "Velmo Router could not be added to the login items: its own program file was not found.";
    // The entry is written only after its folder exists; either error ends up in the same message.
    std::error_code ec = core::PersistenceService::createDirectories(m_entryFile.parent_path());
    if (!ec) ec = core::PersistenceService::writeAtomically(m_entryFile, entryText(m_executable));
    if (ec) return "Velmo Router could not be added to the login items (" + ec.message() + ").";
    return std::nullopt;
}

std::optional<std::string> LoginItem::unregisterItem() const {
    if (m_entryFile.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::remove(m_entryFile, ec);
    // A file that is already gone, or a missing parent folder, counts as removed.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return "Velmo Router could not be removed from the login items (" + ec.message() + ").";
    return std::nullopt;
}

}  // namespace velmo::app
