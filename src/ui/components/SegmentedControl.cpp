#include "ui/components/SegmentedControl.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velmo::ui {

namespace {

constexpr double kInset = 2;
constexpr double kRadius = 6;

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), m_titles(titles) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SegmentedControl::setCurrentIndex(int index) {
    if (index < 0 || index >= m_titles.size() || index == m_current) return;
    m_current = index;
    update();
    emit currentChanged(index);
}

QRect SegmentedControl::segmentRect(int index) const {
    if (m_titles.isEmpty()) return {};
    const double w = static_cast<double>(width()) / static_cast<double>(m_titles.size());
    const int left = static_cast<int>(w * index);
    const int right = static_cast<int>(w * (index + 1));
    return {left, 0, right - left, height()};
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(VelmoFont::system(12, QFont::Medium));
    int widest = 0;
    for (const QString& title : m_titles) widest = std::max(widest, metrics.horizontalAdvance(title));
    return {static_cast<int>((widest + 24) * std::max<qsizetype>(1, m_titles.size())), kHeight};
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(VelmoColor::surfaceSecondary.resolve());
    p.drawPath(continuousRoundedRect(track, kRadius));

    const bool dark = currentAppearance() == Appearance::dark;
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF segment = QRectF(segmentRect(i));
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
    if (event->key() == Qt::Key_Left)
        setCurrentIndex(m_current - 1);
    else if (event->key() == Qt::Key_Right)
        setCurrentIndex(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}

}  // namespace velmo::ui
