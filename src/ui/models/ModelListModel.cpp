/*
 * Builds one Row per catalog model in the constructor, holding its shown strings, its search forms
 * and its capability badges. Favourite, enabled and chain state are not stored; each data() call
 * reads them from the routing store. Edits of the favourite and enabled roles go to the store. The
 * store's configChanged signal then marks every row changed, so views and the filter read them
 * again.
 */
#include "ui/models/ModelListModel.h"

#include "app/NumberFormat.h"
#include "app/RouterConfigStore.h"

namespace velmo::ui {

ModelListModel::ModelListModel(std::vector<core::AIModel> models, app::RouterConfigStore& store,
                               QObject* parent)
    : QAbstractListModel(parent), m_store(store) {
    m_rows.reserve(models.size());
    // The models arrive by value, and each one is moved into its row at the end of the loop body,
    // which is why the loop binds by non-const reference.
    for (core::AIModel& model : models) {
        Row row;
        row.namespacedID = model.namespacedID();
        row.id = QString::fromUtf8(row.namespacedID);
        row.displayName = QString::fromUtf8(model.displayName);
        // The NFC forms are computed once so matches() can compare against a needle normalized the
        // same way.
        row.searchID = row.id.normalized(QString::NormalizationForm_C);
        row.searchName = row.displayName.normalized(QString::NormalizationForm_C);
        const auto& caps = model.capabilities;
        if (caps.vision) row.capabilities << QStringLiteral("VISION");
        if (caps.tools) row.capabilities << QStringLiteral("TOOLS");
        if (caps.reasoning) row.capabilities << QStringLiteral("REASONING");
        if (caps.citations) row.capabilities << QStringLiteral("SEARCH");
        row.context = QString::fromUtf8(model.contextBadge());
        row.prices = app::formatPrices(model.pricing);
        row.model = std::move(model);
        m_rows.push_back(std::move(row));
    }
    // Any change may touch any row (an import replaces everything): all rows are read again.
    connect(&m_store, &app::RouterConfigStore::configChanged, this, [this] {
        // An empty catalog emits nothing, because index(0) would then be invalid.
        if (!m_rows.empty()) emit dataChanged(index(0), index(rowCount() - 1));
    });
}

int ModelListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so no valid parent has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

bool ModelListModel::favorite(const Row& row) const {
    return m_store.config().favoriteIDs.contains(row.namespacedID);
}

bool ModelListModel::enabled(const Row& row) const {
    return !m_store.config().disabledIDs.contains(row.namespacedID);
}

QStringList ModelListModel::firstLineBadges(const Row& row) const {
    QStringList badges;
    if (row.model.isRecommended) badges << QStringLiteral("FEATURED");
    if (row.model.isLegacy) badges << QStringLiteral("LEGACY");
    const auto& chains = m_store.config().fallbackChains;
    // The badge appears only for a non-empty chain. For example, three fallbacks give "CHAIN +3".
    if (const auto chain = chains.find(row.namespacedID); chain != chains.end() && !chain->second.empty())
        badges << QStringLiteral("CHAIN +%1").arg(chain->second.size());
    return badges;
}

QString ModelListModel::description(const Row& row) const {
    QStringList parts{row.displayName, QString::fromUtf8(core::displayName(row.model.provider))};
    // The description follows the order the row shows its content, so a reader hears it as laid
    // out.
    parts << firstLineBadges(row) << row.capabilities << row.context << row.prices;
    parts << (favorite(row) ? QStringLiteral("Favourite") : QStringLiteral("Not favourite"));
    parts << (enabled(row) ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    return parts.join(QStringLiteral(", "));
}

QVariant ModelListModel::data(const QModelIndex& index, int role) const {
    // Also rejects a row past the end.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // Both roles give the same id, so what is read aloud is what is shown.
            return row.id;
        case Qt::AccessibleDescriptionRole:
            return description(row);
        case kProviderRole:
            // The provider is returned as an int so it fits in a QVariant.
            return static_cast<int>(row.model.provider);
        case kDisplayNameRole:
            return row.displayName;
        case kFavoriteRole:
            return favorite(row);
        case kEnabledRole:
            return enabled(row);
        case kFirstLineBadgesRole:
            return firstLineBadges(row);
        case kCapabilityBadgesRole:
            return row.capabilities;
        case kContextRole:
            return row.context;
        case kPricesRole:
            return row.prices;
        default:
            return {};
    }
}

bool ModelListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount()) return false;
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    // The store announces a saved change (configChanged), which refreshes the rows.
    switch (role) {
        case kFavoriteRole:
            // Setting the value already held succeeds with no store write, so no configChanged
            // follows.
            if (value.toBool() == favorite(row)) return true;
            // The store offers only a toggle for favourites; the equality check above makes sure
            // it flips the asked way.
            return m_store.toggleFavorite(row.namespacedID).ok();
        case kEnabledRole:
            if (value.toBool() == enabled(row)) return true;
            // Reports false when the store's result is not ok; the row then keeps showing the
            // stored state.
            return m_store.setDisabled(!value.toBool(), row.namespacedID).ok();
        default:
            return false;
    }
}

Qt::ItemFlags ModelListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // There is no ItemIsEditable flag: edits come from the view through setData, not from an item
    // editor.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool ModelListModel::matches(int row, const QString& search) const {
    if (search.isEmpty()) return true;
    // The row is not bounds-checked, so callers must pass a valid source row.
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    return r.searchID.contains(search, Qt::CaseInsensitive) ||
           r.searchName.contains(search, Qt::CaseInsensitive);
}

}  // namespace velmo::ui
