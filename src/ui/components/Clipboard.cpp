#include "ui/components/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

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

void wipeSecret(QString& text) {
    // Written through the shared buffer on purpose: a detaching write would leave the original.
    // Read-only (static) text holds no secret and is left alone.
    if (text.data_ptr().isMutable()) std::fill_n(text.data_ptr().data(), text.size(), u'\0');
    text.clear();
}

}  // namespace velmo::ui
