#pragma once

#include <QString>

class QWidget;

namespace velmo::ui {

// The JSON file dialogs of the application (exports and the config import). Both open in the
// folder of the file last chosen in either of them during this run, else in the home folder, never
// in the process's working directory.

// Runs a modal save dialog limited to JSON files, proposing the file name `suggestedName`, and
// returns the chosen path, or an empty string when the user cancels. A name typed without a suffix
// gets ".json", and the question about replacing an existing file is asked for that final name.
QString chooseJSONSaveFile(QWidget* parent, const QString& title, const QString& suggestedName);

// Runs a modal open dialog limited to JSON files and returns the chosen file's path, or an empty
// string when the user cancels.
QString chooseJSONOpenFile(QWidget* parent, const QString& title);

}  // namespace velmo::ui
