#pragma once

#include "core/APIKeyRecord.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QWidget>

class QPushButton;

namespace velmo::app {
class LocalKeysStore;
}

namespace velmo::ui {

class ElidedLabel;
class SwitchToggle;
class TokenLabel;

// One local API key in the local-key list: its name, then its token prefix and creation date, an
// enable switch and "Revoke". The switch and the button change the key through the store at once;
// a change the store could not save is not shown as made (the switch goes back to the stored
// value, the row stays) and the tab shows the store's error.
class LocalKeyRow : public QWidget {
    Q_OBJECT
public:
    LocalKeyRow(core::APIKeyRecord record, app::LocalKeysStore& localKeys, QWidget* parent = nullptr);

    const core::APIKeyRecord& record() const { return m_record; }
    // Takes the record's current state (the store's list changed).
    void setRecord(core::APIKeyRecord record);

    // The second line: "<prefix>…  ·  created <date>".
    QString detailText() const;
    // The key's whole name (shown shortened when the row is narrower).
    QString nameText() const;

    // `date` in the locale's abbreviated style without the weekday: the month's short name, the day
    // and the four-digit year, in the locale's order ("Dec 14, 2026", "14 Dec 2026").
    static QString abbreviatedDate(const QDate& date, const QLocale& locale = QLocale());

private:
    void sync();
    void applyDestructiveStyle();

    core::APIKeyRecord m_record;
    app::LocalKeysStore& m_localKeys;
    ElidedLabel* m_name;
    TokenLabel* m_detail;
    SwitchToggle* m_switch;
    QPushButton* m_revoke;
};

}  // namespace velmo::ui
