#pragma once

#include <QDialog>

namespace velmo::ui {

// A sheet over a window: a dialog of a fixed width whose height is always that of its content at
// that width (height for width), measured again whenever the content or the text size changes, so
// wrapped text always has its room.
class Sheet : public QDialog {
    Q_OBJECT
public:
    explicit Sheet(int width, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    // Fixes the height at the content's for the current width (done at every new layout).
    void fitHeight();
};

}  // namespace velmo::ui
