/*
 * Draws a fixed-size ring in the border colour with a 100° arc in the secondary text colour that
 * steps 30° every 50 ms, so one full turn takes 600 ms. The timer runs only while the widget is
 * shown.
 */
#include "ui/components/ProgressSpinner.h"

#include "ui/theme/VelmoColor.h"

#include <QPainter>
#include <QTimer>

namespace velmo::ui {

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(VelmoColor::border.resolve(), 2));
    p.drawEllipse(box);
    QPen arc(VelmoColor::textSecondary.resolve(), 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt measures arc angles in sixteenths of a degree, counter-clockwise, so the negated angle
    // moves the arc clockwise.
    p.drawArc(box, -m_angle * 16, 100 * 16);
}

}  // namespace velmo::ui
