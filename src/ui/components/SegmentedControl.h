#pragma once

#include <QStringList>
#include <QWidget>

namespace velmo::ui {

// A row of mutually exclusive segments of equal width, one of them selected, in the platform's
// segmented-picker look: a recessed track with the selected segment raised on it. Clicking a
// segment selects it; with the focus (one Tab stop for the whole row, a ring around it), the arrow
// keys move the selection as in a radio group, Home and End go to the first and last segment.
// Either way currentChanged is emitted. Assistive technology reads the segments as radio buttons
// of a group, or as page tabs when the picker switches pages (Role::pageTabs).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    enum class Role { choices, pageTabs };

    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);
    SegmentedControl(const QStringList& titles, Role role, QWidget* parent = nullptr);

    static constexpr int kHeight = 24;

    QStringList titles() const { return m_titles; }
    Role role() const { return m_role; }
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
    Role m_role = Role::choices;
    int m_current = 0;
};

}  // namespace velmo::ui
