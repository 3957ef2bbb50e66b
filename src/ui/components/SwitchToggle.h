#pragma once

#include <QAbstractButton>

namespace velmo::ui {

// A switch-style toggle at the small control size: a capsule track, in the accent colour when on,
// with a round knob at its on or off end. Checkable; clicking or Space flips it (toggled(bool)).
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {28, 16}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmo::ui
