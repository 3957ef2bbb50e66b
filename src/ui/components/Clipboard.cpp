#include "ui/components/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace velmo::ui {

void copyToClipboard(const QString& text, ClipboardContent content) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    auto* data = new QMimeData();
    data->setText(text);
    if (content == ClipboardContent::secret)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);  // the clipboard owns it
}

}  // namespace velmo::ui
