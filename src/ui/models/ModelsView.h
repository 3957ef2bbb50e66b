#pragma once

#include "core/AIModel.h"
#include "core/ProviderID.h"
#include "core/RouterConfig.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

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
class ModelFilterModel;
class ModelListModel;
class ModelListView;
class StoreErrorBanner;
class SectionHeader;

// The Models screen: the whole catalog as one list (favourites first, then catalog order; see
// ModelListView for its keys and mouse), narrowed by a provider picker and a search text;
// "Aliases…" opens the alias editor and a row's "Fallbacks…" the chain editor, each as a
// window-modal sheet. While the server runs and the configuration holds any routing rule, a notice
// says that routing edits wait for the next start. The screen keeps view state only (search,
// filter, open sheet) and starts afresh each time it is built; every change is written by the list
// and the sheets through the routing store. When the store could not save (or read) its file, the
// store's sentence is shown under the header.
class ModelsView final : public QWidget {
    Q_OBJECT
public:
    ModelsView(const core::ModelCatalog& catalog, app::RouterConfigStore& routerConfig,
               app::ServerController& server, QWidget* parent = nullptr);
    ~ModelsView() override;

    // The configuration holds a routing rule: a disabled model, an alias or a fallback chain.
    static bool configDiffers(const core::RouterConfig& config);

    // The models listed (in view or not), in order.
    std::vector<core::AIModel> filtered() const;
    std::vector<std::string> shownIDs() const;

    QString search() const;
    void setSearch(const QString& text);
    std::optional<core::ProviderID> providerFilter() const;
    void setProviderFilter(std::optional<core::ProviderID> provider);

    // The sheets. Opening one that is open already does nothing.
    void showAliases();
    void editChain(const std::string& namespacedID);
    // The namespaced id whose chain sheet is open.
    std::optional<std::string> chainModel() const;

    QString countLine() const;
    bool noticeShown() const;
    QString errorMessage() const;

    static constexpr int kPickerWidth = 160;
    static constexpr int kSearchWidth = 200;

private:
    void syncNotice();

    const core::ModelCatalog& m_catalog;
    app::RouterConfigStore& m_routerConfig;
    app::ServerController& m_server;
    std::unique_ptr<ModelListModel> m_models;
    std::unique_ptr<ModelFilterModel> m_filter;

    SectionHeader* m_header;
    QPushButton* m_aliases;
    QComboBox* m_picker;
    QLineEdit* m_search;
    QWidget* m_notice;
    QWidget* m_errorBox;
    StoreErrorBanner* m_error;
    ModelListView* m_list;
    AliasEditor* m_aliasEditor = nullptr;  // the open alias sheet
    ChainEditor* m_chainEditor = nullptr;  // the open chain sheet
};

}  // namespace velmo::ui
