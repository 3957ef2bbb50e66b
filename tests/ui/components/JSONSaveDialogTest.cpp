#include "ui/components/JSONSaveDialog.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using velmo::ui::chooseJSONOpenFile;
using velmo::ui::chooseJSONSaveFile;
namespace fs = std::filesystem;

namespace {

// What the next JSON dialog showed when it opened.
struct Opened {
    QString folder;
    QStringList selected;
};

// Answers the next file dialog once it shows: notes where it opened, then chooses `file` in its
// folder `folder`, or cancels when `file` is empty.
std::shared_ptr<Opened> answerNextDialog(const fs::path& folder = {}, const QString& file = {}) {
    auto opened = std::make_shared<Opened>();
    auto answer = std::make_shared<std::function<void()>>();
    *answer = [opened, answer, folder, file] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        if (!dialog) {
            QTimer::singleShot(10, *answer);
            return;
        }
        opened->folder = dialog->directory().absolutePath();
        opened->selected = dialog->selectedFiles();
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(QString::fromStdString(folder.string()));
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
        }
        *answer = nullptr;  // ends the cycle between the function and its copy in the timer
    };
    QTimer::singleShot(0, *answer);
    return opened;
}

QString pathOf(const fs::path& p) {
    return QString::fromStdString(p.string());
}

}  // namespace

// The dialogs never open in the working directory: in the folder of the file last chosen in either
// of them, else (at first, or when that folder is gone) in the home folder.
TEST(JSONSaveDialog, OpensInTheFolderLastUsedElseInTheHomeFolder) {
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    velmo::test::TempDir first, second;
    fs::create_directory(first.path() / "exports");
    const fs::path firstFolder = first.path() / "exports";

    auto opened = answerNextDialog(firstFolder, QStringLiteral("config.json"));
    EXPECT_EQ(chooseJSONSaveFile(nullptr, QStringLiteral("Export config"),
                                 QStringLiteral("velmo-router-config.json")),
              pathOf(firstFolder / "config.json"));
    EXPECT_NE(opened->folder, QDir::currentPath());
    ASSERT_EQ(opened->selected.size(), 1);
    EXPECT_TRUE(opened->selected.front().endsWith(QStringLiteral("/velmo-router-config.json")));

    // The open dialog starts where the last file was chosen; cancelling it changes nothing.
    opened = answerNextDialog();
    EXPECT_EQ(chooseJSONOpenFile(nullptr, QStringLiteral("Import config")), QString());
    EXPECT_EQ(opened->folder, pathOf(firstFolder));
    opened = answerNextDialog(second.path(), QStringLiteral("log.json"));
    EXPECT_EQ(
        chooseJSONSaveFile(nullptr, QStringLiteral("Export Log"), QStringLiteral("velmo-router-log.json")),
        pathOf(second.path() / "log.json"));
    EXPECT_EQ(opened->folder, pathOf(firstFolder));

    opened = answerNextDialog();
    (void)chooseJSONSaveFile(nullptr, QStringLiteral("Export config"),
                             QStringLiteral("velmo-router-config.json"));
    EXPECT_EQ(opened->folder, pathOf(second.path()));

    // A folder that is gone since gives way to the home folder.
    fs::remove_all(second.path());
    opened = answerNextDialog();
    (void)chooseJSONOpenFile(nullptr, QStringLiteral("Import config"));
    EXPECT_EQ(opened->folder, QDir::homePath());
}
