#include "ui/components/RowHoverFade.h"

#include "ui/theme/Transition.h"
#include "ui/theme/VelmoMotion.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHoverEvent>

namespace velmo::ui {

RowHoverFade::RowHoverFade(QAbstractItemView* view)
    : QObject(view), m_view(view), m_viewport(view->viewport()), m_fade(new Transition(m_viewport)) {
    m_fade->setObjectName(QStringLiteral("rowHoverFade"));
    m_viewport->installEventFilter(this);
}

double RowHoverFade::shade(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    const double t = m_fade->progress();
    if (index == m_hovered) return t;
    if (index == m_left) return m_leftShade * (1 - t);
    return 0;
}

void RowHoverFade::setHoveredIndex(const QModelIndex& index) {
    if (index == m_hovered) return;
    m_leftShade = shade(m_hovered);  // an earlier fade-out ends here
    m_left = m_hovered;
    m_hovered = index;
    m_fade->run(VelmoMotion::hover);  // repaints the viewport at each step
}

bool RowHoverFade::eventFilter(QObject* watched, QEvent* event) {
    // Only the viewport's own events: the view itself may be gone by the time its viewport's last
    // ones (a leave, a hide) come in, so nothing here calls into the view unless the pointer moved.
    if (watched == m_viewport) {
        switch (event->type()) {
            case QEvent::HoverEnter:
            case QEvent::HoverMove:
                setHoveredIndex(m_view->indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()));
                break;
            case QEvent::HoverLeave:
            case QEvent::Leave:
            case QEvent::Hide:
                setHoveredIndex(QModelIndex());
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmo::ui
