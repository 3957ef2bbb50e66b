/*
 * Builds the accessibility tree of the model list. The list interface maps a view row through the
 * proxy to a row of the source model. It returns a row interface cached by that source row, made
 * once and registered. Each row interface works out its view index again on every query from the
 * source row, so it follows its model through re-sorting and filtering, and reports itself invalid
 * while filtered out. A row owns two check-box parts whose rectangles come from ModelRowDelegate
 * and whose toggles call back into the view.
 */
#include "ui/models/ModelListAccessible.h"

#include "ui/components/AccessiblePart.h"
#include "ui/models/ModelListModel.h"
#include "ui/models/ModelListView.h"

#include <QAbstractProxyModel>
#include <QPointer>
#include <QWindow>

namespace velmo::ui {

namespace {

// The row of the view's model that shows `sourceRow` of the rows' own model (invalid when it is
// filtered out), and back.
QModelIndex viewIndex(const QAbstractItemView& view, int sourceRow) {
    // Returns an invalid index when the view has no model yet. Through a proxy, a filtered-out
    // source row maps to an invalid index.
    const QAbstractItemModel* model = view.model();
    if (!model) return {};
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model))
        return proxy->mapFromSource(proxy->sourceModel()->index(sourceRow, 0));
    return model->index(sourceRow, 0);
}

int sourceRow(const QAbstractItemView& view, const QModelIndex& index) {
    // Without a proxy, the view's row already is the source row. An invalid index gives -1 either
    // way, which child() rejects.
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view.model()))
        return proxy->mapToSource(index).row();
    return index.row();
}

// One row as assistive technology reads it (see ModelListAccessible).
class ModelRowAccessible final : public QAccessibleInterface {
public:
    ModelRowAccessible(ModelListView* view, int source) : m_view(view), m_source(source) {
        // Adds one check-box part. Its name is fixed, its rectangle is taken from a member of the
        // delegate's Geometry, its checked state is read from a model role, and its action calls a
        // toggle method of the view.
        const auto control = [this](const char* name, int role,
                                    bool (ModelListView::*toggle)(const QModelIndex&),
                                    QRect ModelRowDelegate::Geometry::*place) {
            m_parts.add(new AccessiblePart(
                m_view, this,
                {QAccessible::CheckBox, [name] { return QString::fromLatin1(name); },
                 [this, place] {
                     const QModelIndex i = index();
                     if (!i.isValid()) return QRect();
                     // Uses the delegate's geometry for a closed row (false), then moves it from
                     // viewport to view coordinates.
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
                     // Acting through the view sends a toggle from assistive technology through
                     // setData and the announcement, just as a click does.
                     if (const QModelIndex i = index(); i.isValid()) (m_view->*toggle)(i);
                 }}));
        };
        // The order of these two calls sets the child indices: 0 is Favourite and 1 is Enabled.
        // ModelListView passes these numbers as `control` when it announces a change.
        control("Favourite", ModelListModel::kFavoriteRole, &ModelListView::toggleFavorite,
                &ModelRowDelegate::Geometry::star);
        control("Enabled", ModelListModel::kEnabledRole, &ModelListView::toggleEnabled,
                &ModelRowDelegate::Geometry::toggle);
    }

    // The QPointer becomes null once the view is destroyed, so every later query sees an invalid
    // index.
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
        // visualRect is in viewport coordinates; its top-left is mapped to global so the rectangle
        // is on screen.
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
        // The view allows no selection, so "selected" mirrors the current row.
        state.selected = current;
        state.focused = current && m_view->hasFocus();
        if (!m_view->isVisible()) state.invisible = true;
        // A row scrolled out of the viewport is reported offscreen even though it is still listed.
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(i))) state.offscreen = true;
        return state;
    }

private:
    QPointer<ModelListView> m_view;
    int m_source;
    AccessiblePart::Owner m_parts;
};

}  // namespace

ModelListAccessible::ModelListAccessible(ModelListView* view) : QAccessibleWidget(view, QAccessible::List) {}

ModelListAccessible::~ModelListAccessible() {
    // Deletes every row interface that was registered; an id still 0 was never made.
    for (QAccessible::Id id : m_rows)
        if (id) QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* ModelListAccessible::factory(const QString& className, QObject* object) {
    // Any other class gets null, which leaves it to the other factories.
    if (className != QLatin1String(ModelListView::staticMetaObject.className())) return nullptr;
    return new ModelListAccessible(static_cast<ModelListView*>(object));
}

ModelListView* ModelListAccessible::view() const {
    return static_cast<ModelListView*>(widget());
}

int ModelListAccessible::childCount() const {
    return view()->model() ? view()->model()->rowCount() : 0;
}

QAccessibleInterface* ModelListAccessible::child(int i) const {
    if (i < 0 || i >= childCount()) return nullptr;
    const int source = sourceRow(*view(), view()->model()->index(i, 0));
    if (source < 0) return nullptr;
    // The cache grows to the highest source row asked for. For example, asking for source row 5
    // first sizes it to 6, with rows 0–4 left at 0.
    if (static_cast<std::size_t>(source) >= m_rows.size())
        m_rows.resize(static_cast<std::size_t>(source) + 1);
    QAccessible::Id& id = m_rows[static_cast<std::size_t>(source)];
    if (!id) id = QAccessible::registerAccessibleInterface(new ModelRowAccessible(view(), source));
    return QAccessible::accessibleInterface(id);
}

int ModelListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const ModelRowAccessible*>(child);
    // Gives the row's current position in the view. Any other interface gives -1, and so does a
    // filtered-out row, whose index is invalid.
    return row ? row->index().row() : -1;
}

QAccessibleInterface* ModelListAccessible::childAt(int x, int y) const {
    // x and y are global coordinates and are mapped into the viewport first.
    const QModelIndex i = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return i.isValid() ? child(i.row()) : nullptr;
}

QAccessibleInterface* ModelListAccessible::focusChild() const {
    const QModelIndex current = view()->currentIndex();
    // A current row counts as the focus child only while the view holds the keyboard focus.
    return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
}

}  // namespace velmo::ui
