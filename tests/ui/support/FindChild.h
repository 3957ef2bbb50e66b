#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace velmo::test {

// The descendant of `parent` of type T named `name`. When there is none the test fails here and
// null is returned.
template <typename T>
T* child(const QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found)
        ADD_FAILURE() << "no child named " << name.toStdString() << " in a "
                      << parent.metaObject()->className();
    return found;
}

// The descendant of `parent` of type T named `name` that shows when `parent` does; null when none
// does. A widget being replaced is hidden at once and deleted later, so for a while two may carry
// one name; a page of a stack that is not on top does not show either.
template <typename T>
T* shownChild(const QWidget& parent, const QString& name) {
    for (T* candidate : parent.findChildren<T*>(name))
        if (candidate->isVisibleTo(&parent)) return candidate;
    return nullptr;
}

// The widgets of type T under `root`, for widget types that carry no meta-object of their own
// (findChildren<T*> cannot tell those apart).
template <typename T>
std::vector<T*> widgetsOf(const QObject& root) {
    std::vector<T*> found;
    for (QWidget* w : root.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
    return found;
}

}  // namespace velmo::test
