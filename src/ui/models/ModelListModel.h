#pragma once

#include "core/AIModel.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmo::app {
class RouterConfigStore;
}

namespace velmo::ui {

// The Models screen's rows: the whole catalog in catalog order, one row per model, with the
// favourite and enabled state of the routing store. The namespaced id is the display text and
// the accessible name; the accessible description reads the rest of the row as shown (display
// name, provider, badges, context, prices) followed by its favourite and enabled state.
// Favourite and enabled are editable: setData writes through the store at once and reports false
// when the store could not save, so a row never shows an edit that is not on disk. Every change of
// the store's configuration refreshes every row.
class ModelListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        kProviderRole = Qt::UserRole + 1,  // int (core::ProviderID)
        kDisplayNameRole,                  // QString
        kFavoriteRole,                     // bool, editable
        kEnabledRole,                      // bool, editable
        kFirstLineBadgesRole,              // QStringList: "FEATURED", "LEGACY", "CHAIN +N"
        kCapabilityBadgesRole,             // QStringList: "VISION", "TOOLS", "REASONING", "SEARCH"
        kContextRole,                      // QString, e.g. "400K ctx"
        kPricesRole,                       // QString, e.g. "$1.25 / $10.00"
    };

    // `store` must outlive the model.
    ModelListModel(std::vector<core::AIModel> models, app::RouterConfigStore& store,
                   QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const core::AIModel& model(int row) const { return m_rows[static_cast<std::size_t>(row)].model; }
    // Whether the row's namespaced id or display name contains `search` (already in normalization
    // form C), ignoring case; an empty search matches every row.
    bool matches(int row, const QString& search) const;

private:
    struct Row {
        core::AIModel model;
        std::string namespacedID;
        QString id;           // the namespaced id, as shown
        QString displayName;  // as shown
        QString searchID;     // both in normalization form C, for the search
        QString searchName;
        QStringList capabilities;
        QString context;
        QString prices;
    };

    bool favorite(const Row& row) const;
    bool enabled(const Row& row) const;
    QStringList firstLineBadges(const Row& row) const;
    QString description(const Row& row) const;

    app::RouterConfigStore& m_store;
    std::vector<Row> m_rows;
};

}  // namespace velmo::ui
