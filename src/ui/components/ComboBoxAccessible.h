#pragma once

#include <QAccessibleWidget>

class QComboBox;

namespace velmo::ui {

// What assistive technology reads of a pop-up picker that cannot be typed in: a combo box named
// by its accessible name (or, without one, by the label it is the buddy of), whose value is the
// current choice; its child is the list of choices, and "press" or "show menu" opens that list.
// Qt's own reading on Linux names a picker by its current choice, so every picker was read as
// what it shows ("Choose a model…", "Localhost only") and never as what it is for.
class ComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox* combo);

    // The accessible interface of a QComboBox (of any subclass) that is not editable, for
    // QAccessible::installFactory; null for anything else (Qt's own reading).
    static QAccessibleInterface* factory(const QString& className, QObject* object);
    // Installs factory() for the application, once.
    static void install();

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* comboBox() const;
};

}  // namespace velmo::ui
