#pragma once

#include "core/ProviderID.h"

#include <QSortFilterProxyModel>
#include <QString>

#include <optional>

namespace velmo::ui {

// The Requests screen's filters over its RequestLogModel, in the log model's order (newest first).
// An entry is listed when it passes all three: the provider (none: any), errors only (status 400 or
// more) and the model text (contained in the namespaced model id, ignoring case, used as typed).
class RequestFilterModel final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RequestFilterModel(QObject* parent = nullptr);

    void setProviderFilter(std::optional<core::ProviderID> provider);
    void setErrorsOnly(bool on);
    void setFilterText(const QString& text);

    std::optional<core::ProviderID> providerFilter() const { return m_provider; }
    bool errorsOnly() const { return m_errorsOnly; }
    QString filterText() const { return m_text; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<core::ProviderID> m_provider;
    bool m_errorsOnly = false;
    QString m_text;
};

}  // namespace velmo::ui
