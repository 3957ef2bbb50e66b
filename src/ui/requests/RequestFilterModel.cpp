/*
 * Hides request-log rows by three conditions held in members. Each setter stores its value and
 * calls invalidateFilter only when the value actually changes, and Qt then runs filterAcceptsRow
 * again over every source row.
 */
#include "ui/requests/RequestFilterModel.h"

#include "ui/requests/RequestLogModel.h"

namespace velmo::ui {

// With dynamic filtering, rows inserted into or removed from the source are filtered as they
// arrive, without a call to invalidateFilter.
RequestFilterModel::RequestFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

void RequestFilterModel::setProviderFilter(std::optional<core::ProviderID> provider) {
    if (provider == m_provider) return;
    m_provider = provider;
    invalidateFilter();
}

void RequestFilterModel::setErrorsOnly(bool on) {
    if (on == m_errorsOnly) return;
    m_errorsOnly = on;
    invalidateFilter();
}

void RequestFilterModel::setFilterText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    invalidateFilter();
}

bool RequestFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto e = index.data(RequestLogModel::kEntryRole).value<core::RequestLogStore::EntryPointer>();
    // A row whose entry role holds no pointer is never listed.
    if (!e) return false;
    if (m_provider && e->provider != *m_provider) return false;
    // Status 399 or less is hidden, so 404 and 500 stay and 200 goes.
    if (m_errorsOnly && e->status < 400) return false;
    if (!m_text.isEmpty() &&
        !QString::fromStdString(e->namespacedModelID).contains(m_text, Qt::CaseInsensitive))
        return false;
    return true;
}

}  // namespace velmo::ui
