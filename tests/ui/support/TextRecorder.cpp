/*
 * Records the text a widget paints instead of drawing it. paintedRuns renders the widget onto a
 * paint device whose engine keeps each text item with its box and its clip in widget coordinates.
 * showsWhole then tests whether a run lies inside its clip, and cutsNumber whether an ellipsis cut
 * a number short. The device reports the screen's logical DPI so fonts measure as they do on
 * screen, and a device pixel ratio of 1 so device coordinates are widget pixels.
 */
#include "ui/support/TextRecorder.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace velmo::test {

namespace {

// Draws nothing; keeps each text item with where it went and what clipped it, in device
// coordinates (the device is the widget's own rectangle).
class RecordingEngine final : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating any of them, so text reaches
    // drawTextItem.
    explicit RecordingEngine(QRectF bounds) : QPaintEngine(QPaintEngine::AllFeatures), m_bounds(bounds) {}

    std::vector<PaintedRun> runs;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        const QPainter* p = painter();
        const QTransform toDevice = p->deviceTransform();
        const QRectF box = toDevice.mapRect(
            QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        QRectF clip = m_bounds;
        // The clip bounding rect is in the painter's logical coordinates, so it is mapped the same
        // way as the box before the two are intersected.
        if (p->hasClipping()) clip &= toDevice.mapRect(p->clipBoundingRect());
        runs.push_back({item.text(), item.font(), box, clip});
    }

private:
    QRectF m_bounds;
};

class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : m_size(size), m_engine(QRectF(QPointF(0, 0), QSizeF(size))) {}
    ~RecordingDevice() override = default;

    // The engine is mutable because Qt asks for it through a const method.
    QPaintEngine* paintEngine() const override { return &m_engine; }
    std::vector<PaintedRun>& runs() { return m_engine.runs; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without a screen the device assumes 96 DPI.
        const int dpiX = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchX())) : 96;
        const int dpiY = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
        switch (metric) {
            case PdmWidth:
                return m_size.width();
            case PdmHeight:
                return m_size.height();
            case PdmWidthMM:
                // Converts pixels to millimetres: 960 px at 96 DPI gives 960 × 254 / 960 = 254 mm.
                return m_size.width() * 254 / (10 * dpiX);
            case PdmHeightMM:
                return m_size.height() * 254 / (10 * dpiY);
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmPhysicalDpiX:
                return dpiX;
            case PdmDpiY:
            case PdmPhysicalDpiY:
                return dpiY;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    mutable RecordingEngine m_engine;
};

}  // namespace

std::vector<PaintedRun> paintedRuns(QWidget& widget) {
    // A widget with no area paints nothing, so no device is made.
    if (widget.width() <= 0 || widget.height() <= 0) return {};
    RecordingDevice device(widget.size());
    // Empty render flags paint neither the window background nor the children, so only text the
    // widget draws itself is recorded.
    widget.render(&device, QPoint(), QRegion(), {});
    // runs() returns a reference, so the move takes the vector out before the device is destroyed.
    return std::move(device.runs());
}

bool showsWhole(const PaintedRun& run, double slack) {
    const QRectF& b = run.box;
    const QRectF& c = run.clip;
    // Vertically a run may overhang by a quarter of its height: a box 16 px high with slack 1 may
    // stick out 4 px above or below its clip.
    const double down = std::max(slack, b.height() / 4);
    return b.left() >= c.left() - slack && b.right() <= c.right() + slack && b.top() >= c.top() - down &&
           b.bottom() <= c.bottom() + down;
}

bool cutsNumber(const QString& text) {
    // A number is a word of digits with its separators, sign, currency and a short unit ("$5.00",
    // ":8787", "128K", "1,234", "12.5s"); an identifier that holds digits ("gpt-5.6") is not one.
    static const QRegularExpression number(QStringLiteral("^[$:<>~+\\-]?[0-9][0-9.,]*[A-Za-z%]{0,3}$"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& word : text.split(space, Qt::SkipEmptyParts)) {
        // Only words holding an ellipsis (U+2026) can be cut. The ellipsis is removed and the rest
        // is tested as a number: "$5.0…" gives "$5.0" and counts, while "gpt-5…" gives "gpt-5" and
        // does not.
        if (!word.contains(u'\u2026')) continue;
        QString bare = word;
        bare.remove(u'\u2026');
        if (number.match(bare).hasMatch()) return true;
    }
    return false;
}

}  // namespace velmo::test
