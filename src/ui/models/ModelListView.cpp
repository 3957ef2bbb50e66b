#include "ui/models/ModelListView.h"

#include "ui/components/AccessiblePart.h"
#include "ui/components/Clipboard.h"
#include "ui/components/CopyButton.h"
#include "ui/models/ModelListModel.h"
#include "ui/theme/VelmoMotion.h"

#include <QAbstractProxyModel>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <vector>

namespace velmo::ui {

namespace {

using Part = ModelRowDelegate::Part;

// The row of the view's model that shows `sourceRow` of the rows' own model (invalid when it is
// filtered out), and back.
QModelIndex viewIndex(const QAbstractItemView& view, int sourceRow) {
    const QAbstractItemModel* model = view.model();
    if (!model) return {};
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model))
        return proxy->mapFromSource(proxy->sourceModel()->index(sourceRow, 0));
    return model->index(sourceRow, 0);
}

int sourceRow(const QAbstractItemView& view, const QModelIndex& index) {
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view.model()))
        return proxy->mapToSource(index).row();
    return index.row();
}

// One row as assistive technology reads it: a list item named and described by the model, with
// its star and switch as check boxes. It stands for a model (a row of the rows' own model), so it
// keeps its identity while the filter and the order change, and is invalid while filtered out.
class ModelRowAccessible final : public QAccessibleInterface {
public:
    ModelRowAccessible(ModelListView* view, int source) : m_view(view), m_source(source) {
        const auto control = [this](const char* name, int role,
                                    bool (ModelListView::*toggle)(const QModelIndex&),
                                    QRect ModelRowDelegate::Geometry::*place) {
            m_parts.add(new AccessiblePart(
                m_view, this,
                {QAccessible::CheckBox, [name] { return QString::fromLatin1(name); },
                 [this, place] {
                     const QModelIndex i = index();
                     if (!i.isValid()) return QRect();
                     const QRect rect = ModelRowDelegate::geometry(m_view->visualRect(i), i, false).*place;
                     return rect.translated(m_view->viewport()->pos());
                 },
                 [this, role] {
                     QAccessible::State state;
                     state.checkable = true;
                     state.checked = index().data(role).toBool();
                     return state;
                 },
                 [this, toggle] {
                     if (const QModelIndex i = index(); i.isValid()) (m_view->*toggle)(i);
                 }}));
        };
        control("Favourite", ModelListModel::kFavoriteRole, &ModelListView::toggleFavorite,
                &ModelRowDelegate::Geometry::star);
        control("Enabled", ModelListModel::kEnabledRole, &ModelListView::toggleEnabled,
                &ModelRowDelegate::Geometry::toggle);
    }

    QModelIndex index() const { return m_view ? viewIndex(*m_view, m_source) : QModelIndex(); }

    bool isValid() const override { return index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int i) const override { return m_parts.at(i); }
    int childCount() const override { return m_parts.count(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_parts.indexOf(child); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_parts.at(x, y); }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return index().data(Qt::AccessibleTextRole).toString();
            case QAccessible::Description:
                return index().data(Qt::AccessibleDescriptionRole).toString();
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QModelIndex i = index();
        if (!i.isValid()) return {};
        const QRect local = m_view->visualRect(i);
        return {m_view->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const QModelIndex i = index();
        if (!i.isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        const bool current = m_view->currentIndex() == i;
        state.selected = current;
        state.focused = current && m_view->hasFocus();
        if (!m_view->isVisible()) state.invisible = true;
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(i))) state.offscreen = true;
        return state;
    }

private:
    QPointer<ModelListView> m_view;
    int m_source;
    AccessiblePart::Owner m_parts;
};

// The list: its rows are its children, in the order shown. A row's interface is made the first
// time it is asked for and kept (registered, so it has an id) until the list goes.
class ModelListAccessible final : public QAccessibleWidget {
public:
    explicit ModelListAccessible(ModelListView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~ModelListAccessible() override {
        for (QAccessible::Id id : m_rows)
            if (id) QAccessible::deleteAccessibleInterface(id);
    }

    ModelListView* view() const { return static_cast<ModelListView*>(widget()); }

    int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }
    QAccessibleInterface* child(int i) const override {
        if (i < 0 || i >= childCount()) return nullptr;
        const int source = sourceRow(*view(), view()->model()->index(i, 0));
        if (source < 0) return nullptr;
        if (static_cast<std::size_t>(source) >= m_rows.size())
            m_rows.resize(static_cast<std::size_t>(source) + 1);
        QAccessible::Id& id = m_rows[static_cast<std::size_t>(source)];
        if (!id) id = QAccessible::registerAccessibleInterface(new ModelRowAccessible(view(), source));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const ModelRowAccessible*>(child);
        return row ? row->index().row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex i = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return i.isValid() ? child(i.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    mutable std::vector<QAccessible::Id> m_rows;  // by row of the rows' own model; 0: not made yet
};

QAccessibleInterface* modelListFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(ModelListView::staticMetaObject.className())) return nullptr;
    return new ModelListAccessible(static_cast<ModelListView*>(object));
}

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
    static const bool installed = (QAccessible::installFactory(modelListFactory), true);
    (void)installed;
    setItemDelegate(new ModelRowDelegate({[this](const QModelIndex& index) { return isOpen(index); },
                                          [this](const QModelIndex& index) { return shade(index); },
                                          [this](const QModelIndex& index) { return index == m_copied; }},
                                         this));
    m_fadeAnimation.setEasingCurve(VelmoMotion::hover.curve);
    m_fadeAnimation.setDuration(VelmoMotion::hover.durationMs);
    m_fadeAnimation.setStartValue(0.0);
    m_fadeAnimation.setEndValue(1.0);
    connect(&m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fade = value.toDouble();
        updateRow(m_hovered);
        updateRow(m_left);
    });
    setUniformItemSizes(true);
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
    updateRow(m_left);  // an earlier fade-out ends here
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
    return index.isValid() && (index == m_hovered || (hasFocus() && index == currentIndex()));
}

double ModelListView::shade(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    if (hasFocus() && index == currentIndex()) return 1;
    if (index == m_hovered) return m_fade;
    if (index == m_left) return m_leftShade * (1 - m_fade);
    return 0;
}

bool ModelListView::toggleFavorite(const QModelIndex& index) {
    return toggle(index, ModelListModel::kFavoriteRole, 0);
}

bool ModelListView::toggleEnabled(const QModelIndex& index) {
    return toggle(index, ModelListModel::kEnabledRole, 1);
}

bool ModelListView::toggle(const QModelIndex& index, int role, int control) {
    if (!index.isValid() || !model()) return false;
    const QPersistentModelIndex row(index);  // a favourite changed moves its row
    if (!model()->setData(index, !index.data(role).toBool(), role)) return false;
    announce(row, control);
    return true;
}

void ModelListView::announce(const QPersistentModelIndex& index, int control) {
    if (!QAccessible::isActive()) return;  // no reader listens: no interfaces made for nothing
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* row = list && index.isValid() ? list->child(index.row()) : nullptr;
    if (!row) return;
    if (QAccessibleInterface* box = row->child(control)) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent state(box, changed);
        QAccessible::updateAccessibility(&state);
    }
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
    return ModelRowDelegate::partAt(visualRect(index), index, isOpen(index), point);
}

void ModelListView::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    m_pressed = indexAt(point);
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
    const bool same = part != Part::none && part == m_pressedPart && index == m_pressed;
    m_pressed = QModelIndex();
    m_pressedPart = Part::none;
    QListView::mouseReleaseEvent(event);
    if (same) act(part, index);
}

bool ModelListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Leave:
            setHoveredIndex(QModelIndex());
            break;
        case QEvent::ToolTip: {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QString tip = toolTipFor(partAt(help->pos()), indexAt(help->pos()));
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
        default:
            break;
    }
    return QListView::viewportEvent(event);
}

void ModelListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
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
    if (index.isValid()) viewport()->update(visualRect(index));
}

}  // namespace velmo::ui
