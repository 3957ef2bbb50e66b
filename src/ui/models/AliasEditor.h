#pragma once

#include "ui/components/Sheet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmo::app {
class RouterConfigStore;
}
namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class StoreErrorBanner;
class TokenLabel;

// The alias sheet: an alias field, a target picker over every catalog model (by namespaced id) and
// "Add"; the stored aliases sorted by alias, each with "Remove" (a long alias or target is shortened
// in the middle, so "Remove" always shows whole in the list); "Done". Every Add and Remove is
// written through the routing store at once, and the list always shows the store's aliases. An
// edit the store could not save is not shown as made: the sheet shows the store's sentence and
// keeps the typed alias and the chosen target for another try.
class AliasEditor final : public Sheet {
    Q_OBJECT
public:
    AliasEditor(app::RouterConfigStore& routerConfig, const core::ModelCatalog& catalog,
                QWidget* parent = nullptr);

    // "Add" is offered: the alias is not empty once tabs and Unicode space separators are trimmed
    // from its ends (line breaks count as text), and a target is chosen.
    static bool canAdd(const QString& alias, const QString& target);
    // The aliases in list order: by Unicode scalar values of their canonical (NFC) forms.
    static std::vector<std::string> sortedAliases(const std::map<std::string, std::string>& aliases);

    void add();
    // The entries shown, in order, as "<alias> → <target>"; empty while the note shows.
    QStringList entries() const;
    bool showsEmptyNote() const;
    QString errorMessage() const;

    static constexpr int kWidth = 560;
    static constexpr int kListMaxHeight = 220;

private:
    void syncList();
    void syncAdd();

    app::RouterConfigStore& m_routerConfig;
    QLineEdit* m_alias;
    QComboBox* m_target;
    QPushButton* m_add;
    QPushButton* m_done;
    TokenLabel* m_note;
    QScrollArea* m_scroll;
    QWidget* m_listContent;
    QVBoxLayout* m_listColumn;
    StoreErrorBanner* m_error;
    QStringList m_entries;
};

}  // namespace velmo::ui
