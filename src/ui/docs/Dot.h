#pragma once

#include "ui/theme/VelmoColor.h"

#include <QWidget>

namespace velmo::ui {

// A filled circle of `diameter` in a colour token, `top` pixels below the widget's top edge: the
// marker of a list item and the dots of a code card's title bar.
class Dot final : public QWidget {
public:
    Dot(int diameter, int top, DynamicColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    int m_top;
    DynamicColor m_color;
};

}  // namespace velmo::ui
