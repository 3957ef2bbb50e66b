#include "ui/icons/SystemSymbol.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace velmo::ui;

namespace {

// Count of pixels with any ink.
int ink(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    return n;
}

QImage draw(const QString& name, int size, double scale) {
    QImage image(QSize(size, size) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintSystemSymbol(p, name, QRectF(0, 0, size, size), Qt::black, SymbolWeight::regular);
    return image;
}

}  // namespace

// Every symbol name the screens, the sidebar and the Settings tabs use has a drawing.
TEST(SystemSymbol, EveryNameTheScreensUseIsDrawn) {
    const char* const names[] = {
        "antenna.radiowaves.left.and.right",
        "bolt.slash",
        "book",
        "checkmark",
        "doc.on.doc",
        "doc.text",
        "dollarsign.circle",
        "exclamationmark.triangle",
        "gauge.with.dots.needle.50percent",
        "gearshape",
        "gearshape.2",
        "info.circle",
        "key",
        "keyboard",
        "list.bullet.rectangle",
        "paintpalette",
        "paperplane",
        "pause.fill",
        "play.fill",
        "point.3.connected.trianglepath.dotted",
        "power",
        "server.rack",
        "square.and.arrow.up",
        "square.grid.2x2",
        "star",
        "star.fill",
        "stop.fill",
        "trash",
        "xmark.octagon",
    };
    for (const char* name : names) {
        const QString n = QString::fromLatin1(name);
        ASSERT_TRUE(hasSystemSymbol(n)) << name;
        EXPECT_GT(ink(draw(n, 16, 1.0)), 12) << name;
        EXPECT_GT(ink(draw(n, 16, 2.0)), 48) << name;
        EXPECT_FALSE(systemSymbolIcon(n).isNull()) << name;
    }
}

TEST(SystemSymbol, UnknownNamesDrawNothing) {
    EXPECT_FALSE(hasSystemSymbol(u"no.such.symbol"));
    EXPECT_EQ(ink(draw(QStringLiteral("no.such.symbol"), 16, 1.0)), 0);
    EXPECT_TRUE(systemSymbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

TEST(SystemSymbol, FilledSymbolsAreSolidAndTintedAsAsked) {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintSystemSymbol(p, u"stop.fill", QRectF(0, 0, 24, 24), QColor(0x0891B2));
    p.end();
    EXPECT_EQ(image.pixelColor(12, 12), QColor(0x0891B2));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(SystemSymbol, IconPixmapsFollowTheAppearance) {
    const QIcon icon = systemSymbolIcon(QStringLiteral("stop.fill"), VelmoColor::accent);
    CurrentAppearance::instance().set(Appearance::dark);
    const QImage dark = icon.pixmap(QSize(24, 24), 2.0).toImage();
    CurrentAppearance::instance().set(Appearance::light);
    const QImage light = icon.pixmap(QSize(24, 24), 2.0).toImage();
    EXPECT_EQ(dark.size(), QSize(48, 48));
    EXPECT_EQ(dark.pixelColor(24, 24).rgb() & 0xFFFFFF, 0x22B8D4u);
    EXPECT_EQ(light.pixelColor(24, 24).rgb() & 0xFFFFFF, 0x0E7490u);
}
