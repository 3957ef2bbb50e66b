#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmo::app {

// Whether the application starts when the user logs in: an XDG autostart entry
// "velmo-router.desktop" in the autostart folder of the user's configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config). The entry's presence is the only
// record of the choice. A small value; main thread only.
class LoginItem final {
public:
    static constexpr const char* kEntryFileName = "velmo-router.desktop";

    // The entry in the user's autostart folder, launching `executable` (default: this process's
    // own executable).
    LoginItem();
    // The entry at `entryFile`, launching `executable`.
    LoginItem(std::filesystem::path entryFile, std::string executable);

    // $XDG_CONFIG_HOME/autostart/velmo-router.desktop, or ~/.config/autostart/... Empty when no
    // home folder can be found.
    static std::filesystem::path defaultEntryFile();

    const std::filesystem::path& entryFile() const { return m_entryFile; }
    // Whether the entry exists.
    bool isEnabled() const;
    // Writes the entry (atomically, creating the folder) or removes it. Nothing, or why it failed
    // as a sentence for the user; a failure leaves the previous state in place.
    std::optional<std::string> registerItem() const;
    std::optional<std::string> unregisterItem() const;

    // The entry's text: a desktop entry whose Exec line quotes `executable` as the desktop entry
    // format asks, so that no character of the path is read as an argument separator or field code.
    static std::string entryText(const std::string& executable);

private:
    std::filesystem::path m_entryFile;
    std::string m_executable;
};

}  // namespace velmo::app
