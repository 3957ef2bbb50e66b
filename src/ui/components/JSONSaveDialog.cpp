#include "ui/components/JSONSaveDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace velmo::ui {

QString chooseJSONSaveFile(QWidget* parent, const QString& title, const QString& suggested) {
    QFileDialog dialog(parent, title, suggested, QStringLiteral("JSON (*.json)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

}  // namespace velmo::ui
