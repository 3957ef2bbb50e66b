/*
 * Checks that makeScreen returns a new non-null widget on every call for every section, parented
 * to the given host.
 */
#include "ui/shell/ScreenFactory.h"

#include "ui/support/TestEnvironment.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using velmo::app::AppSection;
using velmo::app::kAllAppSections;

TEST(ScreenFactory, EverySectionGetsAFreshScreenOwnedByTheParent) {
    velmo::test::TestEnvironment env;
    const auto context = env.context();
    QWidget host;
    for (AppSection section : kAllAppSections) {
        QWidget* first = velmo::ui::makeScreen(section, context, &host);
        QWidget* second = velmo::ui::makeScreen(section, context, &host);
        ASSERT_NE(first, nullptr) << velmo::app::rawValue(section);
        EXPECT_NE(first, second) << velmo::app::rawValue(section);
        EXPECT_EQ(first->parentWidget(), &host);
        // Deleted here so the host holds no screens from the previous section.
        delete first;
        delete second;
    }
}
