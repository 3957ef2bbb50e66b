#pragma once

#include <QString>

class QWidget;

namespace velmo::ui {

// Runs a modal save dialog limited to JSON files, starting at `suggested` (a file name or path), and
// returns the chosen path, or an empty string when the user cancels. A name typed without a suffix
// gets ".json", and the question about replacing an existing file is asked for that final name.
QString chooseJSONSaveFile(QWidget* parent, const QString& title, const QString& suggested);

}  // namespace velmo::ui
