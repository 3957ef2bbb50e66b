#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>

class QApplication;
class QComboBox;
class QWidget;

namespace velmo::test {

// Makes a GUI process independent of the machine it runs on. Construct it first thing in main(),
// before the QApplication: it points HOME and the XDG folders at a fresh temporary folder (removed
// on destruction), sets TZ=UTC and the C.UTF-8 locale, chooses the offscreen platform unless
// QT_QPA_PLATFORM names another, and cuts off the session bus so no desktop service answers.
class GuiEnvironment {
public:
    GuiEnvironment();
    ~GuiEnvironment();
    GuiEnvironment(const GuiEnvironment&) = delete;
    GuiEnvironment& operator=(const GuiEnvironment&) = delete;

    const std::filesystem::path& root() const { return m_root; }

    // After the QApplication exists: the application font (Inter when installed, else DejaVu
    // Sans, 13 px), so text looks the same on every machine.
    static void prepare(QApplication& app);

private:
    std::filesystem::path m_root;
};

// Runs the event loop until `done` holds or `limit` passes (the limit only keeps a broken test
// from hanging); returns `done()`.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// `widget` and its children painted into a transparent image of its size at `scale` device pixels
// per logical pixel (a window's background is not filled).
QImage render(QWidget& widget, double scale = 1.0);
// The colour of the device pixel at logical point `at` of `image` (rendered at its scale).
QColor pixel(const QImage& image, QPointF at);

// The pixels that differ between two images of one size by a contrast a person sees: a ratio of
// relative luminance of at least 1.4 (the accent ring of a focused control on a white field is
// about 2; the same ring drawn over an accent fill, under 1.2). A focus indicator is a change of
// this kind over a length of pixels, not a shade only a comparison of bytes finds.
int visiblyChangedPixels(const QImage& before, const QImage& after);

// What a screen reader reads of drop-down `combo` through its accessible interface, as AT-SPI
// carries it: its name, its text (the choice), and the names of the selected items of its list.
struct ComboReading {
    QString name;
    QString text;
    QStringList selected;
};
ComboReading readCombo(QComboBox& combo);

}  // namespace velmo::test
