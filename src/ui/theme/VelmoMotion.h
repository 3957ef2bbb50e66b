#pragma once

#include <QEasingCurve>

namespace velmo::ui {

// The animation timings every view shares.
namespace VelmoMotion {

struct Animation {
    QEasingCurve::Type curve;
    int durationMs;
};

inline constexpr Animation hover{QEasingCurve::InOutQuad, 80};  // pointer hover
inline constexpr Animation state{QEasingCurve::OutQuad, 150};   // discrete state changes
inline constexpr Animation live{QEasingCurve::InOutQuad, 250};  // live data

}  // namespace VelmoMotion

}  // namespace velmo::ui
