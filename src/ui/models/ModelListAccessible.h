#pragma once

#include <QAccessibleWidget>

#include <vector>

namespace velmo::ui {

class ModelListView;

// What assistive technology reads of a ModelListView: a list whose children are its rows, in the
// order shown. Each row is a list item named and described by the model, with its star and switch
// as check boxes ("Favourite", "Enabled") whose toggle acts as a click would. A row's interface
// stands for a model (a row of the rows' own model), so it keeps its identity while the filter and
// the order change, and is invalid while filtered out; it is made the first time it is asked for
// and kept (registered, so it has an id) until the list goes.
class ModelListAccessible final : public QAccessibleWidget {
public:
    explicit ModelListAccessible(ModelListView* view);
    ~ModelListAccessible() override;

    // The accessible interface of a ModelListView, for QAccessible::installFactory.
    static QAccessibleInterface* factory(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int i) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    ModelListView* view() const;

    mutable std::vector<QAccessible::Id> m_rows;  // by row of the rows' own model; 0: not made yet
};

}  // namespace velmo::ui
