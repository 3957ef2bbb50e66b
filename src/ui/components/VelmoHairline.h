#pragma once

#include <QWidget>

namespace velmo::ui {

// A horizontal divider 0.5 px high in the border colour, as wide as its container gives it,
// centred in its one-pixel-high frame. On a 1x screen the line takes one whole device pixel, since
// half a pixel would only blend into a barely visible smear.
class VelmoHairline : public QWidget {
    Q_OBJECT
public:
    explicit VelmoHairline(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmo::ui
