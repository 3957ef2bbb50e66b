#pragma once

#include <QAbstractButton>

class QPainter;

namespace velmo::ui {

// A switch-style toggle at the small control size: a capsule track, in the accent colour when on,
// with a round knob at its on or off end. Checkable; clicking or Space flips it (toggled(bool)).
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget* parent = nullptr);

    // The switch drawn into `box` (its size is sizeHint()): for painters of rows that are not
    // widgets (list delegates).
    static void paint(QPainter& painter, const QRectF& box, bool on, bool enabled, bool focused);

    QSize sizeHint() const override { return {28, 16}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmo::ui
