#pragma once

#include <QAbstractButton>

class QPainter;

namespace velmo::ui {

// A switch-style toggle at the small control size: a capsule track, in the accent colour when on,
// with a round knob at its on or off end. Checkable; clicking or Space flips it (toggled(bool)).
// The widget keeps kFocusHalo pixels round the track for its focus ring, which lies outside the
// track with a gap, so it shows on the accent track of a switch that is on as on one that is off.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget* parent = nullptr);

    static constexpr QSize kTrackSize{28, 16};
    static constexpr int kFocusHalo = 3;

    // The switch's track drawn into `box` (kTrackSize), and while `focused` its ring in the
    // kFocusHalo pixels round it: for painters of rows that are not widgets (list delegates).
    static void paint(QPainter& painter, const QRectF& box, bool on, bool enabled, bool focused);

    QSize sizeHint() const override { return kTrackSize + QSize(2 * kFocusHalo, 2 * kFocusHalo); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmo::ui
