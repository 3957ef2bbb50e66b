#pragma once

#include "ui/settings/SettingsPane.h"

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>

class QPushButton;

namespace velmo::app {
class RouterConfigStore;
}

namespace velmo::ui {

class TokenLabel;

// The Advanced pane: reveals the data folder in the file manager, and exports or imports the
// routing configuration as a JSON file. Provider keys are never part of an export.
class AdvancedSettings final : public SettingsPane {
    Q_OBJECT
public:
    // Files over this size are refused before they are read: an export is a few kilobytes.
    static constexpr std::int64_t kMaxImportBytes = 4 * 1024 * 1024;

    // `dataFolder` is the folder the reveal button shows.
    AdvancedSettings(app::RouterConfigStore& routerConfig, std::filesystem::path dataFolder,
                     QWidget* parent = nullptr);

    // Asks for a file; an empty text means the user cancelled. The defaults run the platform's
    // modal save and open dialogs, limited to JSON files.
    using FileChooser = std::function<QString()>;
    void setFileChoosers(FileChooser exportChooser, FileChooser importChooser);
    // Asks the user to agree to `question`; the default runs a modal message box.
    using Confirmer = std::function<bool(const QString& question)>;
    void setConfirmer(Confirmer confirmer);
    // The bus on which the reveal button asks a file manager to show the data folder: the session
    // bus unless a test passes a private connection.
    void setFileManagerBus(const QDBusConnection& bus);

    // Writes the configuration to a chosen file, atomically: a failed write leaves any earlier
    // file whole and shows why. While the configuration file cannot be read or decoded nothing is
    // exported (no file is asked for) and the reason is shown.
    void exportConfig();
    // Replaces the whole configuration with a chosen export file; a file that is not one (or
    // cannot be read, or is too large) changes nothing and shows why. While the current file
    // cannot be read or decoded the user is asked first; once they agree, the damaged file is
    // moved aside and the import takes its place.
    void importConfig();

private:
    void showError(TokenLabel* label, const QString& text);

    app::RouterConfigStore& m_routerConfig;
    std::filesystem::path m_dataFolder;
    FileChooser m_chooseExportFile;
    FileChooser m_chooseImportFile;
    Confirmer m_confirm;
    QDBusConnection m_fileManagerBus = QDBusConnection::sessionBus();
    QPushButton* m_reveal;
    QPushButton* m_export;
    QPushButton* m_import;
    // The message of the last failed import or export; hidden when there is none.
    TokenLabel* m_importError;
    TokenLabel* m_exportError;
};

}  // namespace velmo::ui
