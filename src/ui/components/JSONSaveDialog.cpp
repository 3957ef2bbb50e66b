/*
 * Both JSON dialogs share one modal QFileDialog setup: each starts in startFolder(), and run()
 * records the accepted file's folder, so the next dialog of either kind opens there.
 */
#include "ui/components/JSONSaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace velmo::ui {

namespace {

const QString kFilter = QStringLiteral("JSON (*.json)");

// The folder of the last file chosen in a JSON dialog, for this run only (main thread).
QString& lastFolder() {
    static QString folder;
    return folder;
}

QString startFolder() {
    const QString& last = lastFolder();
    // A remembered folder that no longer exists, or is no longer a folder, falls back to the home
    // folder.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

QString run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return QString();
    // Only an accepted, non-empty choice moves the remembered folder; a cancel keeps the previous
    // one.
    lastFolder() = QFileInfo(files.front()).absolutePath();
    return files.front();
}

}  // namespace

QString chooseJSONSaveFile(QWidget* parent, const QString& title, const QString& suggestedName) {
    QFileDialog dialog(parent, title, startFolder(), kFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(suggestedName);
    return run(dialog);
}

QString chooseJSONOpenFile(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title, startFolder(), kFilter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog);
}

}  // namespace velmo::ui
