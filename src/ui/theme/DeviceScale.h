#pragma once

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace velmo::ui {

// Device pixels per logical pixel of what `painter` draws on now. Unlike the widget's own ratio it
// is right when a widget is rendered into an image of another scale (screenshots, tests).
inline double deviceScale(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return std::max({std::abs(t.m11()), std::abs(t.m22()), 1e-3});
}

// The width of a 0.5 px line: half a logical pixel, but never less than one device pixel (half a
// device pixel only blends into a barely visible smear).
inline double hairlineWidth(const QPainter& painter) {
    return std::max(0.5, 1.0 / deviceScale(painter));
}

}  // namespace velmo::ui
