#include "ui/components/PaintedText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace velmo::ui {

namespace {

constexpr char kPaintedTextProperty[] = "velmoPaintedText";

// Asked for every class of a widget's ancestry, most derived first: a marked widget is a label
// whatever its class; any other goes on to Qt's own interfaces.
QAccessibleInterface* paintedTextFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kPaintedTextProperty).toBool()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::StaticText);
}

}  // namespace

void setPaintedText(QWidget* widget, const QString& text) {
    static const bool installed = (QAccessible::installFactory(paintedTextFactory), true);
    (void)installed;
    widget->setProperty(kPaintedTextProperty, true);
    if (widget->accessibleName() != text) widget->setAccessibleName(text);
}

}  // namespace velmo::ui
