#pragma once

#include <QComboBox>

namespace velmo::ui {

// A pop-up picker that shortens its shown choice with an ellipsis at `mode` when the choice is wider
// than the picker, so a long choice never reads as another one cut off; the tooltip then holds it
// whole. The items in the pop-up, the current text and what a screen reader reads stay whole.
class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // The choice as painted: the current text, shortened when it does not fit.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

}  // namespace velmo::ui
