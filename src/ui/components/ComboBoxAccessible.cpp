#include "ui/components/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <algorithm>

namespace velmo::ui {

namespace {

// Selects the current choice, and only it, in the closed list of `combo`: the list is where a
// screen reader finds a drop-down's value. The list has no current item while closed (it kept the
// last one highlighted, read as focused); it gets one again when it opens. An open list is left as
// it is: its highlighted item is the selected one.
void selectChoiceInList(QComboBox& combo) {
    QAbstractItemView* list = combo.view();
    QItemSelectionModel* selection = list ? list->selectionModel() : nullptr;
    if (!selection || list->isVisible()) return;
    // An invalid current item is not reported as highlighted.
    if (selection->currentIndex().isValid())
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    const QModelIndex choice =
        combo.model()->index(combo.currentIndex(), combo.modelColumn(), combo.rootModelIndex());
    if (!choice.isValid()) {
        if (selection->hasSelection()) selection->clearSelection();
        return;
    }
    if (selection->isSelected(choice) && selection->selectedIndexes().size() == 1) return;
    selection->select(choice, QItemSelectionModel::ClearAndSelect);
}

// Keeps the choice selected in the closed list of the combo box it belongs to: after a choice made
// with the list closed (the arrow keys, the program) and when the list closes (Escape leaves the
// item last highlighted selected). A choice set with the combo box's signals blocked is caught up
// with when the list is read.
class ChoiceInList final : public QObject {
public:
    static constexpr QLatin1StringView kName{"velmo-choice-in-list"};

    explicit ChoiceInList(QComboBox* combo) : QObject(combo), m_combo(combo) {
        setObjectName(kName);
        combo->view()->installEventFilter(this);
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { selectChoiceInList(*m_combo); });
        selectChoiceInList(*combo);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Once the closing is done: the list's current item is the choice made with Return, read
        // after the list hides.
        if (event->type() == QEvent::Hide && watched == m_combo->view())
            QTimer::singleShot(0, this, [this] { selectChoiceInList(*m_combo); });
        return QObject::eventFilter(watched, event);
    }

private:
    QComboBox* m_combo;
};

// Where the shown choice is painted, in `combo`'s coordinates.
QRect choiceField(const QComboBox& combo) {
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.frame = combo.hasFrame();
    option.currentIcon = combo.itemIcon(combo.currentIndex());
    option.iconSize = combo.iconSize();
    QRect field =
        combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    if (!option.currentIcon.isNull()) field.setLeft(field.left() + option.iconSize.width() + 4);
    return field;
}

}  // namespace

ComboBoxAccessible::ComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
    if (!combo->findChild<QObject*>(ChoiceInList::kName, Qt::FindDirectChildrenOnly)) new ChoiceInList(combo);
}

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

void* ComboBoxAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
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
    if (index != 0 || !comboBox()->view()) return nullptr;
    selectChoiceInList(*comboBox());
    return QAccessible::queryAccessibleInterface(comboBox()->view());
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

QString ComboBoxAccessible::text(int startOffset, int endOffset) const {
    const QString choice = comboBox()->currentText();
    const qsizetype start = std::clamp<qsizetype>(startOffset, 0, choice.size());
    const qsizetype end =
        endOffset < 0 ? choice.size() : std::clamp<qsizetype>(endOffset, start, choice.size());
    return choice.mid(start, end - start);
}

int ComboBoxAccessible::characterCount() const {
    return static_cast<int>(comboBox()->currentText().size());
}

QRect ComboBoxAccessible::characterRect(int offset) const {
    const QString choice = comboBox()->currentText();
    if (offset < 0 || offset >= choice.size()) return {};
    const QRect field = choiceField(*comboBox());
    const QFontMetrics metrics = comboBox()->fontMetrics();
    const int left = field.left() + metrics.horizontalAdvance(choice.left(offset));
    const int width = metrics.horizontalAdvance(choice.mid(offset, 1));
    const int top = field.top() + (field.height() - metrics.height()) / 2;
    const QRect character = QRect(left, top, width, metrics.height()).intersected(field);
    return character.isEmpty() ? QRect() : character.translated(comboBox()->mapToGlobal(QPoint(0, 0)));
}

int ComboBoxAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint at = comboBox()->mapFromGlobal(point);
    const QRect field = choiceField(*comboBox());
    if (!field.contains(at)) return -1;
    const QString choice = comboBox()->currentText();
    const QFontMetrics metrics = comboBox()->fontMetrics();
    for (qsizetype i = 0; i < choice.size(); ++i)
        if (at.x() < field.left() + metrics.horizontalAdvance(choice.left(i + 1))) return static_cast<int>(i);
    return -1;
}

QString ComboBoxAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

int ComboBoxAccessible::cursorPosition() const {
    return 0;
}

void ComboBoxAccessible::setCursorPosition(int) {}

int ComboBoxAccessible::selectionCount() const {
    return 0;
}

void ComboBoxAccessible::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

void ComboBoxAccessible::addSelection(int, int) {}

void ComboBoxAccessible::removeSelection(int) {}

void ComboBoxAccessible::setSelection(int, int, int) {}

void ComboBoxAccessible::scrollToSubstring(int, int) {}

}  // namespace velmo::ui
