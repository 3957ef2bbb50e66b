/*
 * Acts as a proxy over ModelListModel. The filter asks the source model whether each row matches
 * the provider and the search, and the sort puts favourites ahead while keeping source order
 * inside each group. Both setters return early on an unchanged value, so setting the same text
 * again does not refilter.
 */
#include "ui/models/ModelFilterModel.h"

#include "ui/models/ModelListModel.h"

namespace velmo::ui {

ModelFilterModel::ModelFilterModel(ModelListModel& models, QObject* parent)
    : QSortFilterProxyModel(parent), m_models(models) {
    setSourceModel(&models);
    setSortRole(ModelListModel::kFavoriteRole);
    setDynamicSortFilter(true);
    // With dynamic sorting on and the favourite role as sort role, a dataChanged from the source
    // re-sorts the rows; sort(0) switches sorting on.
    sort(0);
}

void ModelFilterModel::setProviderFilter(std::optional<core::ProviderID> provider) {
    if (provider == m_provider) return;
    m_provider = provider;
    invalidateFilter();
}

void ModelFilterModel::setSearchText(const QString& text) {
    if (text == m_search) return;
    m_search = text;
    m_needle = text.normalized(QString::NormalizationForm_C);
    invalidateFilter();
}

bool ModelFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (m_provider && m_models.model(sourceRow).provider != *m_provider) return false;
    return m_models.matches(sourceRow, m_needle);
}

bool ModelFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const bool a = left.data(ModelListModel::kFavoriteRole).toBool();
    const bool b = right.data(ModelListModel::kFavoriteRole).toBool();
    // A favourite on the left sorts first. Ties fall back to the source row, which keeps catalog
    // order.
    if (a != b) return a;
    return left.row() < right.row();
}

}  // namespace velmo::ui
