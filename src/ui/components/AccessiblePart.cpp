/*
 * Exposes parts that a widget paints itself as accessible children. Each part reads its name,
 * rectangle, state and press action from the caller's callbacks at query time. Once its widget is
 * deleted, the guarded pointer reads null and the part answers empty or invalid. Owner registers
 * parts with Qt's accessibility cache, looks them up by index or point through their ids, and
 * deletes them when it is destroyed.
 */
#include "ui/components/AccessiblePart.h"

#include <QWindow>

namespace velmo::ui {

AccessiblePart::AccessiblePart(QWidget* widget, QAccessibleInterface* parent, Description description)
    : m_widget(widget), m_parent(parent), m_description(std::move(description)) {}

bool AccessiblePart::isValid() const {
    return m_widget != nullptr;
}

QWindow* AccessiblePart::window() const {
    return m_widget ? m_widget->window()->windowHandle() : nullptr;
}

QString AccessiblePart::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && m_description.name && m_widget) return m_description.name();
    return {};
}

QRect AccessiblePart::rect() const {
    if (!m_widget || !m_description.rect) return {};
    const QRect local = m_description.rect();
    // Only the top-left corner is mapped to the screen and the size is kept; for example, a local
    // (10, 4, 30×12) in a widget at global (100, 200) becomes (110, 204, 30×12).
    return {m_widget->mapToGlobal(local.topLeft()), local.size()};
}

QAccessible::State AccessiblePart::state() const {
    QAccessible::State state = m_description.state && m_widget ? m_description.state() : QAccessible::State();
    // A missing or hidden widget marks the part invisible, and a disabled widget marks it
    // disabled, on top of the state the callback gave.
    if (!m_widget || !m_widget->isVisible()) state.invisible = true;
    if (m_widget && !m_widget->isEnabled()) state.disabled = true;
    return state;
}

void* AccessiblePart::interface_cast(QAccessible::InterfaceType type) {
    // Only a part with a press callback offers the action interface.
    if (type == QAccessible::ActionInterface && m_description.press)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList AccessiblePart::actionNames() const {
    if (!m_description.press) return {};
    return {pressAction()};
}

void AccessiblePart::doAction(const QString& actionName) {
    if (actionName == pressAction() && m_description.press && m_widget && m_widget->isEnabled())
        m_description.press();
}

AccessiblePart::Owner::~Owner() {
    for (QAccessible::Id id : m_ids) QAccessible::deleteAccessibleInterface(id);
}

void AccessiblePart::Owner::add(AccessiblePart* part) {
    m_ids.push_back(QAccessible::registerAccessibleInterface(part));
}

QAccessibleInterface* AccessiblePart::Owner::at(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return QAccessible::accessibleInterface(m_ids[static_cast<std::size_t>(index)]);
}

int AccessiblePart::Owner::indexOf(const QAccessibleInterface* part) const {
    for (int i = 0; i < count(); ++i)
        if (at(i) == part) return i;
    return -1;
}

QAccessibleInterface* AccessiblePart::Owner::at(int x, int y) const {
    for (int i = 0; i < count(); ++i)
        if (QAccessibleInterface* part = at(i); part->rect().contains(x, y)) return part;
    return nullptr;
}

}  // namespace velmo::ui
