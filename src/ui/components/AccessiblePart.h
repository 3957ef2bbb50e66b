#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmo::ui {

// One part of a widget that paints several controls or texts itself (a segment of a segmented
// picker, the status text and button of the status pill), as assistive technology sees it: a
// child with a role, a name, a state and a place, and a "press" action when it has something to
// do. It has no QObject of its own; its widget's accessible interface owns it (see
// AccessiblePart::Owner) and it goes when that widget goes.
class AccessiblePart final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    struct Description {
        QAccessible::Role role = QAccessible::StaticText;
        std::function<QString()> name;
        std::function<QRect()> rect;                // in the widget's coordinates
        std::function<QAccessible::State()> state;  // none: the default state
        std::function<void()> press;                // none: no action
    };

    AccessiblePart(QWidget* widget, QAccessibleInterface* parent, Description description);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_parent; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return m_description.role; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The parts of one widget, registered with QAccessible's cache so that they have ids, and
    // removed from it with their owner (the widget's interface).
    class Owner {
    public:
        Owner() = default;
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        ~Owner();
        void add(AccessiblePart* part);
        int count() const { return static_cast<int>(m_ids.size()); }
        // The part at `index`, or null.
        QAccessibleInterface* at(int index) const;
        int indexOf(const QAccessibleInterface* part) const;
        // The part under the global point (x, y), or null.
        QAccessibleInterface* at(int x, int y) const;

    private:
        std::vector<QAccessible::Id> m_ids;
    };

private:
    QPointer<QWidget> m_widget;
    QAccessibleInterface* m_parent;
    Description m_description;
};

}  // namespace velmo::ui
