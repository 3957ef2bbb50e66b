/*
 * Paints a row of equal segments, keeps the current index and reports it to assistive technology.
 * Every change of selection, whether by click, arrow key or accessibility action, goes through
 * setCurrentIndex, which repaints, sends accessibility state and focus events, then emits
 * currentChanged. segmentRect is the one geometry used for painting, hit testing and the
 * accessible children. The accessible interface comes from a factory installed at the first
 * control's construction.
 */
#include "ui/components/SegmentedControl.h"

#include "ui/components/AccessiblePart.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velmo::ui {

namespace {

constexpr double kInset = 2;
constexpr double kRadius = 6;

// The picker as a radio group or a page tab list, with one child per segment.
class SegmentedControlAccessible final : public QAccessibleWidget {
public:
    // The role is read once, when the interface is made: pageTabs gives a tab list of page tabs,
    // any other role a grouping of radio buttons.
    explicit SegmentedControlAccessible(SegmentedControl* control)
        : QAccessibleWidget(control, control->role() == SegmentedControl::Role::pageTabs
                                         ? QAccessible::PageTabList
                                         : QAccessible::Grouping) {
        const QAccessible::Role segmentRole = control->role() == SegmentedControl::Role::pageTabs
                                                  ? QAccessible::PageTab
                                                  : QAccessible::RadioButton;
        // One child per title; each child's name, rect and state are lambdas that read the control
        // when queried, so they follow later selection and resizing.
        for (int i = 0; i < control->titles().size(); ++i) {
            m_parts.add(new AccessiblePart(control, this,
                                           {segmentRole, [control, i] { return control->titles().value(i); },
                                            [control, i] { return control->segmentRect(i); },
                                            [control, i] {
                                                QAccessible::State state;
                                                state.focusable = true;
                                                state.checkable = true;
                                                state.checked = control->currentIndex() == i;
                                                state.selectable = true;
                                                state.selected = control->currentIndex() == i;
                                                state.focused =
                                                    control->hasFocus() && control->currentIndex() == i;
                                                return state;
                                            },
                                            [control, i] { control->setCurrentIndex(i); }}));
        }
    }

    int childCount() const override { return m_parts.count(); }
    QAccessibleInterface* child(int index) const override { return m_parts.at(index); }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_parts.indexOf(child); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_parts.at(x, y); }
    QAccessibleInterface* focusChild() const override {
        auto* control = static_cast<SegmentedControl*>(widget());
        // The current segment counts as focused only while the control holds the focus; otherwise
        // no child is.
        return control->hasFocus() ? m_parts.at(control->currentIndex()) : nullptr;
    }

private:
    AccessiblePart::Owner m_parts;
};

QAccessibleInterface* segmentedControlFactory(const QString& className, QObject* object) {
    // Only this exact class name is served; returning nullptr for any other object lets Qt ask its
    // other factories.
    if (className != QLatin1String(SegmentedControl::staticMetaObject.className())) return nullptr;
    return new SegmentedControlAccessible(static_cast<SegmentedControl*>(object));
}

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : SegmentedControl(titles, Role::choices, parent) {}

SegmentedControl::SegmentedControl(const QStringList& titles, Role role, QWidget* parent)
    : QWidget(parent), m_titles(titles), m_role(role) {
    // A function-local static is initialised once, so the factory is installed only at the first
    // construction.
    static const bool installed = (QAccessible::installFactory(segmentedControlFactory), true);
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SegmentedControl::setCurrentIndex(int index) {
    // Out-of-range requests are dropped, so the arrow keys stop at either end without wrapping:
    // Left on segment 0 asks for −1 and nothing happens. A repeated index also returns early, so
    // clicking the selected segment emits nothing.
    if (index < 0 || index >= m_titles.size() || index == m_current) return;
    const int previous = m_current;
    m_current = index;
    update();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        changed.selected = true;
        // Two state-change events go out, for the segment that lost the check and the one that
        // gained it, each flagging checked and selected as changed.
        for (int child : {previous, index}) {
            QAccessibleStateChangeEvent event(this, changed);
            event.setChild(child);
            QAccessible::updateAccessibility(&event);
        }
        if (hasFocus()) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(index);
            QAccessible::updateAccessibility(&focus);
        }
    }
    emit currentChanged(index);
}

QRect SegmentedControl::segmentRect(int index) const {
    if (m_titles.isEmpty()) return {};
    // Each boundary is truncated on its own, so segments tile the width with no gap or overlap:
    // 100 px over 3 titles gives 0–33, 33–66 and 66–100.
    const double w = static_cast<double>(width()) / static_cast<double>(m_titles.size());
    const int left = static_cast<int>(w * index);
    const int right = static_cast<int>(w * (index + 1));
    return {left, 0, right - left, height()};
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(VelmoFont::system(12, QFont::Medium));
    int widest = 0;
    for (const QString& title : m_titles) widest = std::max(widest, metrics.horizontalAdvance(title));
    // Every segment gets the widest title plus 24 px, so all are equal; with no titles the width
    // is 24.
    return {static_cast<int>((widest + 24) * std::max<qsizetype>(1, m_titles.size())), kHeight};
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(VelmoColor::surfaceSecondary.resolve());
    p.drawPath(continuousRoundedRect(track, kRadius));

    // In the dark appearance the raised segment is filled with the border colour instead of the
    // surface colour.
    const bool dark = currentAppearance() == Appearance::dark;
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF segment = QRectF(segmentRect(i));
        // Segment i draws a separator on its left edge only when neither it nor segment i − 1 is
        // selected: with segment 2 selected, segments 2 and 3 draw none, and segment 0 never does.
        if (i == m_current) {
            const QRectF raised = segment.adjusted(kInset, kInset, -kInset, -kInset);
            const QPainterPath shape = continuousRoundedRect(raised, kRadius - kInset);
            p.setBrush(dark ? VelmoColor::border.resolve() : VelmoColor::surface.resolve());
            p.setPen(QPen(VelmoColor::border.resolve(), 0.5));
            p.drawPath(shape);
        } else if (i > 0 && i - 1 != m_current) {
            // A thin separator between two unselected segments.
            p.setPen(QPen(VelmoColor::border.resolve(), 1));
            p.drawLine(QPointF(segment.left(), segment.top() + 6),
                       QPointF(segment.left(), segment.bottom() - 6));
        }
        p.setPen(i == m_current ? VelmoColor::textPrimary.resolve() : VelmoColor::textSecondary.resolve());
        p.setFont(VelmoFont::system(12, i == m_current ? QFont::DemiBold : QFont::Medium));
        p.drawText(segment, Qt::AlignCenter, m_titles[i]);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(VelmoColor::accent.withOpacity(0.6), 1.5));
        p.drawPath(continuousRoundedRect(track, kRadius));
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    for (int i = 0; i < m_titles.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) setCurrentIndex(i);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            setCurrentIndex(m_current - 1);
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            setCurrentIndex(m_current + 1);
            break;
        case Qt::Key_Home:
            setCurrentIndex(0);
            break;
        case Qt::Key_End:
            setCurrentIndex(static_cast<int>(m_titles.size()) - 1);
            break;
        case Qt::Key_Space:
        case Qt::Key_Select:
            break;  // the arrows select already; Space on the selected segment keeps it
        default:
            // Keys not handled here go to QWidget, which ignores them so they can reach the
            // parent.
            QWidget::keyPressEvent(event);
    }
}

}  // namespace velmo::ui
