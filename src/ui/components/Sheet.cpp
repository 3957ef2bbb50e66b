#include "ui/components/Sheet.h"

#include <QEvent>
#include <QLayout>

namespace velmo::ui {

Sheet::Sheet(int width, QWidget* parent) : QDialog(parent) {
    setFixedWidth(width);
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
