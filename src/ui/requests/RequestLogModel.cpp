/*
 * Keeps the entries oldest first in a deque but presents them newest first, so each row number is
 * mirrored. Row r is element size-1-r. Appending to the deque's end therefore appears as insertion
 * at row 0, and erasing from the deque's front removes the bottom rows. apply takes
 * RequestLogStore snapshots and records each one's revision, which the caller passes back to
 * changesSince.
 */
#include "ui/requests/RequestLogModel.h"

#include "ui/requests/RequestText.h"

#include <QString>

namespace velmo::ui {

RequestLogModel::RequestLogModel(QObject* parent) : QAbstractListModel(parent) {}

int RequestLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

const core::RequestLogStore::EntryPointer& RequestLogModel::entry(int row) const {
    // With 5 entries, row 0 is element 4 (the newest) and row 4 is element 0. There is no bounds
    // check, so row must lie in 0...rowCount()-1.
    return m_entries[m_entries.size() - 1 - static_cast<std::size_t>(row)];
}

QVariant RequestLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& e = entry(index.row());
    if (role == kEntryRole) return QVariant::fromValue(e);
    if (role == Qt::DisplayRole) return QString::fromStdString(e->namespacedModelID);
    if (role == Qt::AccessibleTextRole) {
        // What a sighted user reads along the row, in its order.
        QStringList parts{RequestText::timeOfDay(e->date), QString::fromStdString(e->namespacedModelID)};
        if (e->streamed) parts << QStringLiteral("SSE");
        if (e->usageEstimated) parts << QStringLiteral("EST");
        parts << QString::number(e->status) << RequestText::latency(e->latency)
              << RequestText::tokens(e->usage.inputTokens, e->usage.outputTokens)
              << RequestText::cost(e->estimatedCost);
        return parts.join(QStringLiteral(", "));
    }
    return {};
}

void RequestLogModel::apply(core::RequestLogStore::Snapshot changes) {
    m_revision = changes.revision;
    if (changes.reset) {
        beginResetModel();
        m_entries.assign(changes.entries.begin(), changes.entries.end());
        endResetModel();
        return;
    }
    if (changes.entries.empty()) return;
    const int added = static_cast<int>(changes.entries.size());
    // The snapshot's entries are appended in the order given. With 3 added to 10, rows 0...2 are
    // the new entries and the old rows shift to 3...12.
    beginInsertRows(QModelIndex(), 0, added - 1);  // newest first: new rows go on top
    m_entries.insert(m_entries.end(), changes.entries.begin(), changes.entries.end());
    endInsertRows();
    const int size = static_cast<int>(m_entries.size());
    const int capacity = static_cast<int>(core::RequestLogStore::kCapacity);
    // Past kCapacity the oldest entries go, and they are the bottom rows. With capacity 500 and
    // size 503, rows 500...502 are removed, which are the first 3 deque elements.
    if (size > capacity) {
        beginRemoveRows(QModelIndex(), capacity, size - 1);
        m_entries.erase(m_entries.begin(), m_entries.begin() + (size - capacity));
        endRemoveRows();
    }
}

void RequestLogModel::clear() {
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

int RequestLogModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i]->id == id) return static_cast<int>(m_entries.size() - 1 - i);
    return -1;
}

}  // namespace velmo::ui
