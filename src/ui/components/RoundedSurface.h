#pragma once

#include "ui/theme/VelmoColor.h"

#include <QWidget>

namespace velmo::ui {

// A surface behind other widgets: a rounded rectangle (radius 10, continuous corners) filled with
// a colour token, resolved for the appearance of the moment at every paint.
class RoundedSurface final : public QWidget {
    Q_OBJECT
public:
    explicit RoundedSurface(DynamicColor fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor m_fill;
};

}  // namespace velmo::ui
