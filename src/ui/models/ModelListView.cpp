/*
 * Shows the model rows with ModelRowDelegate and turns pointer and key input into a row's actions:
 * star, switch, copy and opening the fallback chain. Hover is animated: moving to a new row
 * restarts a fade that raises that row's shade from 0 to 1, while the row just left fades down
 * from the shade it had reached. The delegate reads this state at paint time through the three
 * callbacks given at construction, so any change of it must be followed by updateRow. Toggles go
 * through the model's setData, and when the write succeeds the view raises accessibility events. A
 * click acts only when press and release hit the same part of the same row.
 */
#include "ui/models/ModelListView.h"

#include "ui/components/Clipboard.h"
#include "ui/components/CopyButton.h"
#include "ui/models/ModelListAccessible.h"
#include "ui/models/ModelListModel.h"
#include "ui/theme/VelmoMotion.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QToolTip>

namespace velmo::ui {

namespace {

using Part = ModelRowDelegate::Part;

// Only the switch's tooltip depends on the row's state. The fallbacks part and empty space get
// none.
QString toolTipFor(Part part, const QModelIndex& index) {
    switch (part) {
        case Part::toggle:
            return index.data(ModelListModel::kEnabledRole).toBool()
                       ? QStringLiteral("Enabled")
                       : QStringLiteral("Disabled — 404s through the API");
        case Part::copy:
            return QStringLiteral("Copy");
        case Part::star:
            return QStringLiteral("Favourite");
        case Part::fallbacks:
        case Part::none:
            return {};
    }
    return {};
}

}  // namespace

ModelListView::ModelListView(QWidget* parent) : QListView(parent) {
    // A function-local static, so the factory is installed once per process, when the first view
    // is built.
    static const bool installed = (QAccessible::installFactory(ModelListAccessible::factory), true);
    (void)installed;
    // The callbacks report whether a row is open, how far its hover shade has faded, and whether
    // it is the row just copied.
    setItemDelegate(new ModelRowDelegate({[this](const QModelIndex& index) { return isOpen(index); },
                                          [this](const QModelIndex& index) { return shade(index); },
                                          [this](const QModelIndex& index) { return index == m_copied; }},
                                         this));
    m_fadeAnimation.setEasingCurve(VelmoMotion::hover.curve);
    m_fadeAnimation.setDuration(VelmoMotion::hover.durationMs);
    m_fadeAnimation.setStartValue(0.0);
    m_fadeAnimation.setEndValue(1.0);
    // Each animation step repaints both the row fading in and the row fading out.
    connect(&m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fade = value.toDouble();
        updateRow(m_hovered);
        updateRow(m_left);
    });
    setUniformItemSizes(true);
    // With no selection, the current index only marks the keyboard position.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Reached with Tab; a click acts on its row without taking the focus from where it is (the
    // search field, usually), as the star and the switch of a row never did.
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void ModelListView::setHoveredIndex(const QModelIndex& index) {
    if (index == m_hovered) return;
    // The row left earlier loses its fade here: it is neither hovered nor left anymore, so its
    // shade drops to 0 and it needs a repaint.
    updateRow(m_left);  // an earlier fade-out ends here
    // The row being left starts fading from how far it had faded in. For example, leaving at
    // m_fade 0.4 makes it fade from 0.4 down to 0.
    m_leftShade = m_hovered.isValid() ? m_fade : 0.0;
    m_left = m_hovered;
    m_hovered = index;
    m_fadeAnimation.stop();
    if (isVisible()) {
        m_fade = 0;
        m_fadeAnimation.start();
    } else {
        m_fade = 1;  // nothing to watch fade
    }
    updateRow(m_left);
    updateRow(m_hovered);
}

bool ModelListView::isOpen(const QModelIndex& index) const {
    // A row is open while hovered, or while it is current and the view has focus.
    return index.isValid() && (index == m_hovered || (hasFocus() && index == currentIndex()));
}

double ModelListView::shade(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    // The focused current row shows full shade at once, without the fade.
    if (hasFocus() && index == currentIndex()) return 1;
    if (index == m_hovered) return m_fade;
    // The left row's shade shrinks as the new row's fade grows. For example, m_leftShade 0.4 with
    // m_fade 0.25 gives 0.4 × 0.75 = 0.3.
    if (index == m_left) return m_leftShade * (1 - m_fade);
    return 0;
}

bool ModelListView::toggleFavorite(const QModelIndex& index) {
    // 0 and 1 are the child indices of the row's check boxes in the accessibility tree.
    return toggle(index, ModelListModel::kFavoriteRole, 0);
}

bool ModelListView::toggleEnabled(const QModelIndex& index) {
    return toggle(index, ModelListModel::kEnabledRole, 1);
}

bool ModelListView::toggle(const QModelIndex& index, int role, int control) {
    if (!index.isValid() || !model()) return false;
    // A persistent index follows the row to its new sort place, so announce() finds the row where
    // it now is.
    const QPersistentModelIndex row(index);  // a favourite changed moves its row
    // Fails when the store could not save; then nothing is announced.
    if (!model()->setData(index, !index.data(role).toBool(), role)) return false;
    announce(row, control);
    return true;
}

void ModelListView::announce(const QPersistentModelIndex& index, int control) {
    // Querying interfaces would create them, so nothing is done while no assistive technology is
    // active.
    if (!QAccessible::isActive()) return;  // no reader listens: no interfaces made for nothing
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    // child() takes a view row, and the persistent index gives that row after any move.
    QAccessibleInterface* row = list && index.isValid() ? list->child(index.row()) : nullptr;
    if (!row) return;
    if (QAccessibleInterface* box = row->child(control)) {
        QAccessible::State changed;
        // A state-change event only names which flag changed; readers query the new value
        // themselves.
        changed.checked = true;
        QAccessibleStateChangeEvent state(box, changed);
        QAccessible::updateAccessibility(&state);
    }
    // The description ends with the favourite and enabled state, so it changed as well.
    QAccessibleEvent description(row, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
}

void ModelListView::copyID(const QModelIndex& index) {
    if (!index.isValid()) return;
    copyToClipboard(index.data(Qt::DisplayRole).toString(), ClipboardContent::plain);
    const QModelIndex previous = m_copied;
    m_copied = index;
    updateRow(previous);
    updateRow(index);
    // Each copy gets a number. Only the timer of the latest copy clears the mark, so a quick
    // second copy is not cut short by the first copy's timer.
    const int copy = ++m_copyCount;
    QTimer::singleShot(CopyButton::kFeedback, this, [this, copy] {
        if (copy != m_copyCount) return;
        const QModelIndex shown = m_copied;
        m_copied = QModelIndex();
        updateRow(shown);
    });
}

void ModelListView::copy() {
    copyID(currentIndex());
}

void ModelListView::act(Part part, const QModelIndex& index) {
    switch (part) {
        case Part::star:
            toggleFavorite(index);
            break;
        case Part::toggle:
            toggleEnabled(index);
            break;
        case Part::copy:
            copyID(index);
            break;
        case Part::fallbacks:
            emit chainRequested(index.data(Qt::DisplayRole).toString());
            break;
        case Part::none:
            break;
    }
}

void ModelListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // The keypad flag is stripped so the keypad's Enter counts as having no modifier.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (current.isValid() && modifiers == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Space:
                toggleEnabled(current);
                event->accept();
                return;
            case Qt::Key_F:
                // The row moves with its new sort place and stays current: follow it, so the focus
                // ring stays in sight (a click leaves the view where the pointer was).
                toggleFavorite(current);
                scrollTo(currentIndex());
                event->accept();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                act(Part::fallbacks, current);
                event->accept();
                return;
            default:
                break;
        }
    }
    // Checked after the bare-key cases, because the copy shortcut carries a modifier.
    if (current.isValid() && event->matches(QKeySequence::Copy)) {
        copyID(current);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

ModelRowDelegate::Part ModelListView::partAt(QPoint point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return Part::none;
    // Hit-testing uses the row's open state, because the delegate's geometry takes it into
    // account.
    return ModelRowDelegate::partAt(visualRect(index), index, isOpen(index), point);
}

void ModelListView::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    m_pressed = indexAt(point);
    // Only a left-button press can arm an action.
    m_pressedPart = event->button() == Qt::LeftButton ? partAt(point) : Part::none;
    QListView::mousePressEvent(event);
}

void ModelListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    setHoveredIndex(indexAt(point));
    viewport()->setCursor(partAt(point) == Part::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QListView::mouseMoveEvent(event);
}

void ModelListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const Part part = event->button() == Qt::LeftButton ? partAt(point) : Part::none;
    // A release on another part or another row cancels the action, so dragging off a control does
    // nothing.
    const bool same = part != Part::none && part == m_pressedPart && index == m_pressed;
    m_pressed = QModelIndex();
    m_pressedPart = Part::none;
    QListView::mouseReleaseEvent(event);
    if (same) act(part, index);
}

bool ModelListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Leave:
            // Leaving the viewport clears the hover, which starts the fade-out of the last row.
            setHoveredIndex(QModelIndex());
            break;
        case QEvent::Resize:
            // Rows are as wide as the viewport, which narrows and widens as the scroll bar comes
            // and goes while the view keeps its size.
            if (static_cast<QResizeEvent*>(event)->size().width() !=
                static_cast<QResizeEvent*>(event)->oldSize().width())
                scheduleDelayedItemsLayout();
            break;
        case QEvent::ToolTip: {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QString tip = toolTipFor(partAt(help->pos()), indexAt(help->pos()));
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, viewport());
            // Returns true in both cases, so the base class never shows an item tooltip of its
            // own.
            return true;
        }
        default:
            break;
    }
    return QListView::viewportEvent(event);
}

void ModelListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Gaining or losing focus changes the current row's open state and shade, so that row is
    // repainted.
    updateRow(currentIndex());
}

void ModelListView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    updateRow(currentIndex());
}

void ModelListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    updateRow(previous);
    updateRow(current);
}

void ModelListView::updateRow(const QModelIndex& index) {
    // An invalid index is ignored, so callers can pass a cleared hover or copy index.
    if (index.isValid()) viewport()->update(visualRect(index));
}

}  // namespace velmo::ui
