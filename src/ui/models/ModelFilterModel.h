#pragma once

#include "core/ProviderID.h"

#include <QSortFilterProxyModel>
#include <QString>

#include <optional>

namespace velmo::ui {

class ModelListModel;

// The Models screen's order and filters over its ModelListModel: favourites first, each group in
// catalog order; a row is listed when it is of the provider (none: any) and its namespaced id or
// display name contains the search text (ignoring case, canonically equivalent forms alike, the
// text exactly as typed). A favourite changed moves its row at once.
class ModelFilterModel final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // `models` must outlive the filter.
    explicit ModelFilterModel(ModelListModel& models, QObject* parent = nullptr);

    void setProviderFilter(std::optional<core::ProviderID> provider);
    void setSearchText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    ModelListModel& m_models;
    std::optional<core::ProviderID> m_provider;
    QString m_search;
    QString m_needle;  // m_search in normalization form C
};

}  // namespace velmo::ui
