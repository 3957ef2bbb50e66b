#pragma once

#include "core/RequestLogStore.h"

#include <QAbstractListModel>

#include <cstdint>
#include <deque>
#include <string>

namespace velmo::ui {

// The Requests screen's copy of the request log, newest entry in row 0. It grows by the changes
// RequestLogStore::changesSince reports: new entries are inserted as rows (the rows already there
// are not rebuilt), the oldest beyond the log's capacity are removed, and a reset replaces it all.
// Entries are shared with the log, never copied.
class RequestLogModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // The entry of a row (a RequestLogStore::EntryPointer) under this role; the model id under
    // Qt::DisplayRole; the row's texts as shown, in order, under Qt::AccessibleTextRole.
    static constexpr int kEntryRole = Qt::UserRole + 1;

    explicit RequestLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Applies what the log reports as changed and records its revision.
    void apply(core::RequestLogStore::Snapshot changes);
    // Empties the copy; the recorded revision stays, so the next read copies the log again.
    void clear();

    // The revision the copy was taken at; -1 before the first copy.
    std::int64_t revision() const { return m_revision; }
    const core::RequestLogStore::EntryPointer& entry(int row) const;
    // The row of the entry with `id`, or -1.
    int rowOf(const std::string& id) const;

private:
    std::deque<core::RequestLogStore::EntryPointer> m_entries;  // oldest first
    std::int64_t m_revision = -1;
};

}  // namespace velmo::ui

Q_DECLARE_METATYPE(velmo::core::RequestLogStore::EntryPointer)
