#pragma once

#include <QStringList>
#include <QWidget>

namespace velmo::ui {

// A row of mutually exclusive segments of equal width, one of them selected, in the platform's
// segmented-picker look: a recessed track with the selected segment raised on it. Clicking a
// segment, or Left and Right while it has focus, selects one and emits currentChanged.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    static constexpr int kHeight = 24;

    QStringList titles() const { return m_titles; }
    int currentIndex() const { return m_current; }
    // Selects `index` (ignored when out of range); emits currentChanged when it changes.
    void setCurrentIndex(int index);
    // Where segment `index` lies in the widget (for clicks and tests).
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList m_titles;
    int m_current = 0;
};

}  // namespace velmo::ui
