#include "ui/components/VelmoHairline.h"

#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmo::ui {

VelmoHairline::VelmoHairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VelmoHairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Centred on whole device pixels, so the line is one crisp row rather than two half-tinted ones.
    const double dpr = deviceScale(p);
    const double h = hairlineWidth(p);
    const double top = std::floor((height() * dpr - h * dpr) / 2.0) / dpr;
    p.fillRect(QRectF(0, top, width(), h), VelmoColor::border.resolve());
}

}  // namespace velmo::ui
