#include "ui/docs/TableCard.h"

#include "ui/components/VelmoHairline.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/theme/VelmoColor.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <vector>

using namespace velmo;
using velmo::test::widgetsOf;

namespace {

TEST(TableCard, HeaderAloneAndStripedRows) {
    ui::TableCard headerOnly({QStringLiteral("Name"), QStringLiteral("Type")}, {});
    EXPECT_EQ(headerOnly.lines().size(), 1u);
    EXPECT_TRUE(widgetsOf<ui::VelmoHairline>(headerOnly).empty());
    QStringList header;
    for (QLabel* label : headerOnly.lines()[0]->findChildren<QLabel*>()) header << label->text();
    EXPECT_EQ(header, (QStringList{QStringLiteral("NAME"), QStringLiteral("TYPE")}));

    ui::TableCard table(
        {QStringLiteral("a"), QStringLiteral("b")},
        {{QStringLiteral("x"), QStringLiteral("**y**")}, {QStringLiteral("x")}, {QStringLiteral("x")}});
    table.resize(500, table.sizeHint().height());
    table.show();
    ASSERT_EQ(table.lines().size(), 4u);
    EXPECT_EQ(widgetsOf<ui::VelmoHairline>(table).size(), 3u);
    EXPECT_TRUE(table.lines()[1]->findChildren<QLabel*>()[1]->text().contains(QStringLiteral("<b>y</b>")));

    const QImage image = test::render(table);
    auto stripe = [&](std::size_t line) {
        const QRect area = table.lines()[line]->geometry();
        return test::pixel(image, QPointF(area.right() - 20, area.center().y()));
    };
    const QColor surface = ui::VelmoColor::surface.resolve();
    EXPECT_EQ(stripe(1), surface);
    EXPECT_NE(stripe(2), surface);
    EXPECT_EQ(stripe(3), surface);
    EXPECT_EQ(stripe(0), ui::VelmoColor::surfaceSecondary.resolve());
}

TEST(TableCard, FirstColumnWrapsWithin190) {
    const QString longText = QStringLiteral("a first cell long enough to need several lines at this width");
    ui::TableCard table({QStringLiteral("h"), QStringLiteral("k")}, {{longText, QStringLiteral("v")}});
    table.resize(800, 400);
    table.show();
    QLabel* first = table.lines()[1]->findChildren<QLabel*>()[0];
    EXPECT_LE(first->width(), 190);
    EXPECT_GT(first->height(), first->fontMetrics().height() * 2);
}

}  // namespace
