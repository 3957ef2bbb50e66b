#pragma once

#include <QObject>
#include <QString>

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

}  // namespace velmo::test
