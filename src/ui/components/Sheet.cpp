#include "ui/components/Sheet.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QLayout>

namespace velmo::ui {

Sheet::Sheet(int width, QWidget* parent) : QDialog(parent) {
    setFixedWidth(width);
    // Escape rejects a dialog; Ctrl+W, which closes the other windows, does the same.
    auto* close = new QAction(this);
    QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& platform : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(platform)) keys << platform;
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QDialog::reject);
    addAction(close);
}

bool Sheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The layout asks to be done again when a child's size changes (a longer list, another
    // font): the height follows.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void Sheet::fitHeight() {
    QLayout* column = layout();
    if (!column) return;
    column->activate();
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : column->totalSizeHint().height();
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

}  // namespace velmo::ui
