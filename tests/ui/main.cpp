// Entry point of the desktop tests: a hermetic environment, then the QApplication every widget
// needs, then the tests.
#include "ui/components/ComboBoxAccessible.h"
#include "ui/support/GuiEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    velmo::test::GuiEnvironment environment;
    QApplication app(argc, argv);
    velmo::test::GuiEnvironment::prepare(app);
    // As the application's theme does before its first window: pickers read by their names.
    velmo::ui::ComboBoxAccessible::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
