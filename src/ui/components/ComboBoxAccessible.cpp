#include "ui/components/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>

namespace velmo::ui {

ComboBoxAccessible::ComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

QAccessibleInterface* ComboBoxAccessible::factory(const QString& className, QObject* object) {
    // Asked once per class of the object's chain, most derived first: answered at QComboBox, so a
    // subclass with an interface of its own keeps it.
    if (className != QLatin1String("QComboBox")) return nullptr;
    auto* combo = qobject_cast<QComboBox*>(object);
    if (!combo || combo->isEditable()) return nullptr;
    return new ComboBoxAccessible(combo);
}

void ComboBoxAccessible::install() {
    static const bool installed = (QAccessible::installFactory(factory), true);
    (void)installed;
}

QComboBox* ComboBoxAccessible::comboBox() const {
    return static_cast<QComboBox*>(widget());
}

QString ComboBoxAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) return comboBox()->currentText();
    // The accessible name, or the buddy label's text (without its "&" and a closing colon).
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && text.endsWith(u':')) text.chop(1);
    return text;
}

int ComboBoxAccessible::childCount() const {
    return comboBox()->view() ? 1 : 0;
}

QAccessibleInterface* ComboBoxAccessible::child(int index) const {
    return index == 0 && comboBox()->view() ? QAccessible::queryAccessibleInterface(comboBox()->view())
                                            : nullptr;
}

int ComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const {
    return child && comboBox()->view() && child->object() == comboBox()->view() ? 0 : -1;
}

QStringList ComboBoxAccessible::actionNames() const {
    return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
}

void ComboBoxAccessible::doAction(const QString& actionName) {
    if (actionName != showMenuAction() && actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    if (comboBox()->view()->isVisible())
        comboBox()->hidePopup();
    else
        comboBox()->showPopup();
}

}  // namespace velmo::ui
