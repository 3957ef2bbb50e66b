#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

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

}  // namespace velmo::test
