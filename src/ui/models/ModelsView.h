#pragma once

#include "core/AIModel.h"
#include "core/ProviderID.h"
#include "core/RouterConfig.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace velmo::app {
class RouterConfigStore;
class ServerController;
}  // namespace velmo::app
namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class AliasEditor;
class ChainEditor;
class StoreErrorBanner;
class ModelRow;
class SectionHeader;

// The Models screen: the whole catalog, one ModelRow per model (favourites first, then catalog
// order), narrowed by a provider picker and a search text; "Aliases…" opens the alias editor and a
// row's "Fallbacks…" the chain editor, each as a window-modal sheet. While the server runs and the
// configuration holds any routing rule, a notice says that routing edits wait for the next start.
// The screen keeps view state only (search, filter, open sheet) and starts afresh each time it is
// built; every change is written by the rows and the sheets through the routing store. When the
// store could not save (or read) its file, the store's sentence is shown under the header.
//
// Rows are identified by catalog position (their namespaced id), all of one height. A row is
// built the first time it scrolls into view and is then only refreshed, placed or hidden: the
// list places just the rows inside the visible band, so a keystroke, a scroll step or a favourite
// moves a handful of widgets whatever the size of the catalog.
class ModelsView final : public QWidget {
    Q_OBJECT
public:
    ModelsView(const core::ModelCatalog& catalog, app::RouterConfigStore& routerConfig,
               app::ServerController& server, QWidget* parent = nullptr);

    // The positions in `all` of the rows to show: those of `provider` (all when none) whose
    // namespaced id or display name contains `search` (case-insensitively, canonically equivalent
    // forms alike, the text exactly as typed; an empty search keeps every row), favourites first,
    // each group in catalog order.
    static std::vector<std::size_t> filter(const std::vector<core::AIModel>& all,
                                           std::optional<core::ProviderID> provider, const QString& search,
                                           const std::set<std::string>& favoriteIDs);
    // The configuration holds a routing rule: a disabled model, an alias or a fallback chain.
    static bool configDiffers(const core::RouterConfig& config);

    // The models listed (in view or not), in order.
    std::vector<core::AIModel> filtered() const;
    std::vector<std::string> shownIDs() const;
    // The row of a catalog model, built now when it has not been yet.
    ModelRow* row(const std::string& namespacedID);
    // How many rows exist so far.
    std::size_t builtRowCount() const;

    QString search() const;
    void setSearch(const QString& text);
    std::optional<core::ProviderID> providerFilter() const;
    void setProviderFilter(std::optional<core::ProviderID> provider);

    // The sheets. Opening one that is open already does nothing.
    void showAliases();
    void editChain(const std::string& namespacedID);
    AliasEditor* aliasEditor() const { return m_aliasEditor; }
    ChainEditor* chainEditor() const { return m_chainEditor; }
    // The namespaced id whose chain sheet is open.
    std::optional<std::string> chainModel() const;

    QString countLine() const;
    bool noticeShown() const;
    QString errorMessage() const;
    QLineEdit* searchField() const { return m_search; }
    QComboBox* providerPicker() const { return m_picker; }
    QPushButton* aliasesButton() const { return m_aliases; }
    QScrollArea* list() const { return m_scroll; }

    static constexpr int kPickerWidth = 160;
    static constexpr int kSearchWidth = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ModelRow* rowAt(std::size_t position);
    void syncList();
    // Places the listed rows that meet the visible band (and hides the others).
    void placeRows();
    void syncNotice();
    void configChanged();

    const core::ModelCatalog& m_catalog;
    app::RouterConfigStore& m_routerConfig;
    app::ServerController& m_server;
    std::vector<core::AIModel> m_models;  // the catalog, in order
    std::vector<ModelRow*> m_rows;        // one per model, same order; null until first in view
    std::vector<std::size_t> m_order;     // positions of the listed models, in list order
    std::vector<ModelRow*> m_placed;      // the rows on show
    int m_rowHeight = 0;

    SectionHeader* m_header;
    QPushButton* m_aliases;
    QComboBox* m_picker;
    QLineEdit* m_search;
    QWidget* m_notice;
    QWidget* m_errorBox;
    StoreErrorBanner* m_error;
    QScrollArea* m_scroll;
    QWidget* m_listContent;
    AliasEditor* m_aliasEditor = nullptr;  // the open alias sheet
    ChainEditor* m_chainEditor = nullptr;  // the open chain sheet
};

}  // namespace velmo::ui
