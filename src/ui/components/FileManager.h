#pragma once

#include <QDBusConnection>
#include <QString>

class QObject;

namespace velmo::ui {

// Shows the file manager with `path` selected in its parent folder, through
// org.freedesktop.FileManager1.ShowItems on `bus` (a file manager that offers it is started by the
// call when it is not running). Where no file manager answers it (no bus, no such service, an
// error, no answer in time) the item itself is opened with QDesktopServices. The call never
// blocks; nothing happens once `context` is gone.
void revealInFileManager(const QString& path, QObject* context,
                         const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace velmo::ui
