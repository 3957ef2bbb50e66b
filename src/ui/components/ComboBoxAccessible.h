#pragma once

#include <QAccessibleWidget>

class QComboBox;

namespace velmo::ui {

// What assistive technology reads of a pop-up picker that cannot be typed in: a combo box named
// by its accessible name (or, without one, by the label it is the buddy of), whose value is the
// current choice; its child is the list of choices, and "press" or "show menu" opens that list.
// Qt's own reading on Linux names a picker by its current choice, so every picker was read as
// what it shows ("Choose a model…", "Localhost only") and never as what it is for.
//
// The choice is read where a screen reader looks for a drop-down's value over AT-SPI, which
// publishes neither a combo box's value text nor a selection interface: the combo box's text
// (read-only, the whole choice), and the one selected item of its list. While the list is open,
// its selected item is the one highlighted, as Qt has it.
class ComboBoxAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* combo);

    // The accessible interface of a QComboBox (of any subclass) that is not editable, for
    // QAccessible::installFactory; null for anything else (Qt's own reading).
    static QAccessibleInterface* factory(const QString& className, QObject* object);
    // Installs factory() for the application, once.
    static void install();

    void* interface_cast(QAccessible::InterfaceType t) override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // The text: the current choice, which cannot be selected, typed over or given a caret.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    int selectionCount() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    void scrollToSubstring(int startIndex, int endIndex) override;

private:
    QComboBox* comboBox() const;
};

}  // namespace velmo::ui
