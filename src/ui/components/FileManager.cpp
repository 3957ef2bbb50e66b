#include "ui/components/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace velmo::ui {

namespace {

// A file manager that the call starts shows its window within a second or two; one that takes
// longer is taken as not answering, and the item is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

}  // namespace

void revealInFileManager(const QString& path, QObject* context, const QDBusConnection& bus) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(url);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The items as file URIs, and no start-up notification id.
    message << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kShowItemsTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [url](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (finished->isError()) QDesktopServices::openUrl(url);
                     });
}

}  // namespace velmo::ui
