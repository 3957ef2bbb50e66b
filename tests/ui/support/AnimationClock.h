#pragma once

#include "ui/theme/Transition.h"

#include <QAnimationDriver>
#include <QObject>

#include <cmath>

namespace velmo::test {

// While it lives, no animation moves by itself: the animation clock stands still, so a test sets
// every transition's time itself (seekTransitions) and never races the wall clock.
class FrozenAnimationClock final : public QAnimationDriver {
public:
    FrozenAnimationClock() { install(); }
    ~FrozenAnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return 0; }
};

// Sets every running transition under `root` to `fraction` (0...1) of its duration; 1 ends it.
inline void seekTransitions(const QObject& root, double fraction) {
    for (auto* t : root.findChildren<ui::Transition*>())
        if (t->isRunning()) t->setCurrentTime(static_cast<int>(std::lround(fraction * t->duration())));
}

// The running transitions under `root`.
inline int runningTransitions(const QObject& root) {
    int running = 0;
    for (const auto* t : root.findChildren<ui::Transition*>()) running += t->isRunning() ? 1 : 0;
    return running;
}

}  // namespace velmo::test
