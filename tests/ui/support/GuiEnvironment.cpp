/*
 * Sets up a GUI test process apart from the machine it runs on. It also gives tests helpers to
 * wait on the event loop, paint widgets into images and compare them, and read a combo box the way
 * a screen reader does. The constructor makes a temporary root with its own home and XDG folders
 * and points the environment at them; prepare fixes the font once the QApplication exists. render
 * and pixel share the image's device pixel ratio, so pixel turns a logical point into the pixel
 * render drew it at.
 */
#include "ui/support/GuiEnvironment.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontDatabase>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velmo::test {

GuiEnvironment::GuiEnvironment() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so tmpl holds the real
    // path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmo-gui-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_root = tmpl;
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime"})
        std::filesystem::create_directories(m_root / sub);
    // The runtime folder is limited to its owner, as the XDG rules require of XDG_RUNTIME_DIR.
    std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    auto set = [](const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); };
    set("HOME", (m_root / "home").string());
    set("XDG_CONFIG_HOME", (m_root / "config").string());
    set("XDG_DATA_HOME", (m_root / "data").string());
    set("XDG_CACHE_HOME", (m_root / "cache").string());
    set("XDG_STATE_HOME", (m_root / "state").string());
    set("XDG_RUNTIME_DIR", (m_root / "runtime").string());
    set("TZ", "UTC");
    set("LANG", "C.UTF-8");
    set("LC_ALL", "C.UTF-8");
    // No desktop service (portal, tray host) may answer: a bus address that cannot connect.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_root / "no-bus").string());
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    ::unsetenv("QT_STYLE_OVERRIDE");
    ::unsetenv("QT_SCALE_FACTOR");
    // A platform set by the caller is kept, so a test can still run on a real display.
    if (!std::getenv("QT_QPA_PLATFORM")) set("QT_QPA_PLATFORM", "offscreen");
}

GuiEnvironment::~GuiEnvironment() {
    // Errors go into ec, so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

void GuiEnvironment::prepare(QApplication& app) {
    const QStringList families = QFontDatabase::families();
    QFont font(families.contains(QStringLiteral("Inter")) ? QStringLiteral("Inter")
                                                          : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    app.setFont(font);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    // Each round handles events for at most 20 ms before done and the clock are checked again.
    while (!done() && clock.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // done is asked once more, so an outcome reached in the last round still counts.
    return done();
}

QImage render(QWidget& widget, double scale) {
    // Polishing and activating the layout place the children even for a widget that was never
    // shown.
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    // The image is sized in device pixels: a 100 by 40 widget at scale 2 gives 200 by 80, and the
    // device pixel ratio of 2 lets painting stay in logical coordinates.
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return image;
}

QColor pixel(const QImage& image, QPointF at) {
    const double scale = image.devicePixelRatio();
    // Truncates: the point (10.5, 3) at scale 2 reads the pixel (21, 6).
    return image.pixelColor(static_cast<int>(at.x() * scale), static_cast<int>(at.y() * scale));
}

namespace {

double relativeLuminance(QRgb rgb) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        // Turns an sRGB channel into linear light; the Rec. 709 weights below then give the WCAG
        // relative luminance.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

}  // namespace

int visiblyChangedPixels(const QImage& before, const QImage& after) {
    // Converting to RGB32 drops alpha, so only colour is compared.
    const QImage a = before.convertToFormat(QImage::Format_RGB32);
    const QImage b = after.convertToFormat(QImage::Format_RGB32);
    // Images of different sizes count every pixel of before as changed.
    if (a.size() != b.size()) return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (lineA[x] == lineB[x]) continue;
            const double la = relativeLuminance(lineA[x]) + 0.05;
            const double lb = relativeLuminance(lineB[x]) + 0.05;
            // Adding 0.05 gives the WCAG contrast ratio: white against black is 1.05 / 0.05 = 21,
            // while identical colours give 1 and never count.
            if (std::max(la, lb) / std::min(la, lb) >= 1.4) ++changed;
        }
    }
    return changed;
}

ComboReading readCombo(QComboBox& combo) {
    ComboReading read;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&combo);
    // Without an accessible interface the reading stays empty.
    if (!node) return read;
    read.name = node->text(QAccessible::Name);
    if (QAccessibleTextInterface* text = node->textInterface())
        read.text = text->text(0, text->characterCount());
    // The items are the children of the combo's children (its list); only those marked selected
    // are named.
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* list = node->child(i);
        for (int j = 0; list && j < list->childCount(); ++j)
            if (QAccessibleInterface* item = list->child(j); item && item->state().selected)
                read.selected << item->text(QAccessible::Name);
    }
    return read;
}

}  // namespace velmo::test
