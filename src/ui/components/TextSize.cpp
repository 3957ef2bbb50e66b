#include "ui/components/TextSize.h"

#include "ui/theme/VelmoFont.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmo::ui {

namespace {

// Watches its parent widget for font changes.
class FontFollower final : public QObject {
public:
    FontFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), m_apply(std::move(apply)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent() || event->type() != QEvent::FontChange) return false;
        // The widget takes the new font in first (dropping the sizes it measured with the old),
        // then what depends on its size is measured again.
        watched->event(event);
        m_apply();
        return true;
    }

private:
    std::function<void()> m_apply;
};

}  // namespace

int scaledWidth(int width) {
    return static_cast<int>(std::lround(width * std::max(1.0, VelmoFont::scale())));
}

void followFont(QWidget* widget, std::function<void()> apply) {
    apply();
    new FontFollower(widget, std::move(apply));
}

void setScaledFixedWidth(QWidget* widget, int width) {
    followFont(widget, [widget, width] { widget->setFixedWidth(scaledWidth(width)); });
}

}  // namespace velmo::ui
