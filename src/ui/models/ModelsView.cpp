/*
 * Builds the Models screen as a column of header, routing notice, error box, hairline and list,
 * with the list showing a filter proxy over the list model rather than the model itself. The
 * search field and provider picker push their values into the proxy as they change, and filtered
 * and shownIDs read its rows back in proxy order. The Aliases button and the list's chain request
 * each open one sheet, held in a member until it finishes. The notice is recomputed on every
 * routing-config or server-state change, and the error box on every change of the store's last
 * error; both are also set once at the end of construction.
 */
#include "ui/models/ModelsView.h"

#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/models/AliasEditor.h"
#include "ui/models/ChainEditor.h"
#include "ui/models/ModelFilterModel.h"
#include "ui/models/ModelListModel.h"
#include "ui/models/ModelListView.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmo::ui {

// The list model is built before the proxy that wraps it because the members are declared in that
// order; the proxy takes a reference to *m_models.
ModelsView::ModelsView(const core::ModelCatalog& catalog, app::RouterConfigStore& routerConfig,
                       app::ServerController& server, QWidget* parent)
    : QWidget(parent),
      m_catalog(catalog),
      m_routerConfig(routerConfig),
      m_server(server),
      m_models(std::make_unique<ModelListModel>(catalog.all(), routerConfig)),
      m_filter(std::make_unique<ModelFilterModel>(*m_models)) {
    setAutoFillBackground(true);

    // Header.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    // countLine counts the unfiltered model, so the header shows the whole catalog whatever the
    // search or picker narrows; here it is computed once.
    m_header = new SectionHeader(QStringLiteral("Models"), countLine(), header);
    headerRow->addWidget(m_header, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    m_aliases = new QPushButton(QStringLiteral("Aliases…"), header);
    m_aliases->setObjectName(QStringLiteral("aliasesButton"));
    m_aliases->setAutoDefault(false);
    headerRow->addWidget(m_aliases, 0, Qt::AlignVCenter);
    m_picker = new QComboBox(header);
    m_picker->setObjectName(QStringLiteral("providerPicker"));
    m_picker->setAccessibleName(QStringLiteral("Provider"));
    // A data value of -1 marks "All providers"; providerFilter turns any negative value into no
    // filter, and each provider is stored as its integer value.
    m_picker->addItem(QStringLiteral("All providers"), -1);
    for (core::ProviderID provider : core::builtInProviders())
        m_picker->addItem(QString::fromUtf8(core::displayName(provider)), static_cast<int>(provider));
    m_picker->setFixedWidth(kPickerWidth);
    headerRow->addWidget(m_picker, 0, Qt::AlignVCenter);
    m_search = new QLineEdit(header);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search models…"));
    m_search->setAccessibleName(QStringLiteral("Search models"));
    m_search->setAccessibleDescription(m_search->placeholderText());
    m_search->setFixedWidth(kSearchWidth);
    headerRow->addWidget(m_search, 0, Qt::AlignVCenter);

    // Routing notice.
    m_notice = new QWidget(this);
    auto* noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(20, 0, 20, 8);
    noticeRow->setSpacing(4);
    noticeRow->addWidget(new SymbolView(QStringLiteral("info.circle"), 11, VelmoColor::warning,
                                        SymbolWeight::regular, m_notice),
                         0, Qt::AlignVCenter);
    noticeRow->addWidget(
        new TokenLabel(QStringLiteral("Routing changes apply the next time the server starts."),
                       VelmoFont::caption(), VelmoColor::warning, m_notice),
        0, Qt::AlignVCenter);
    noticeRow->addStretch(1);

    // The store's last failure.
    m_errorBox = new QWidget(this);
    auto* errorRow = new QVBoxLayout(m_errorBox);
    errorRow->setContentsMargins(20, 0, 20, 12);
    m_error = new StoreErrorBanner(m_errorBox);
    errorRow->addWidget(m_error);

    // The list.
    m_list = new ModelListView(this);
    m_list->setObjectName(QStringLiteral("modelList"));
    m_list->setAccessibleName(QStringLiteral("Models"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With the viewport unfilled, the screen's own background fill shows behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    // Row numbers in the view are proxy rows, so reaching a list-model row needs mapToSource, as
    // filtered does.
    m_list->setModel(m_filter.get());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_notice);
    column->addWidget(m_errorBox);
    column->addWidget(new VelmoHairline(this));
    // Stretch 1 gives the list all the height the fixed rows above leave.
    column->addWidget(m_list, 1);

    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_filter->setSearchText(text); });
    // The lambda ignores the new index and re-reads the picker's data, so a change made through
    // setProviderFilter refilters the same way as a user's choice.
    connect(m_picker, &QComboBox::currentIndexChanged, this,
            [this] { m_filter->setProviderFilter(providerFilter()); });
    connect(m_list, &ModelListView::chainRequested, this,
            [this](const QString& id) { editChain(id.toStdString()); });
    connect(m_aliases, &QPushButton::clicked, this, [this] { showAliases(); });
    connect(&m_routerConfig, &app::RouterConfigStore::configChanged, this, [this] { syncNotice(); });
    connect(&m_server, &app::ServerController::stateChanged, this, [this] { syncNotice(); });
    // The box is hidden whenever the store has no last error, so the banner takes no room then;
    // calling it once below shows a failure that happened before this screen was built.
    const auto showError = [this] {
        m_error->setMessage(m_routerConfig.lastError());
        m_errorBox->setVisible(m_routerConfig.lastError().has_value());
    };
    connect(&m_routerConfig, &app::RouterConfigStore::lastErrorChanged, this, showError);
    showError();
    syncNotice();
}

// The unique_ptr members are destroyed right after this body, but QWidget deletes its children
// only later, in the base destructor; without this line the list would outlive its proxy and
// model.
ModelsView::~ModelsView() {
    // The list goes before the models it shows.
    delete m_list;
}

// For example a config whose only rule is one alias gives true, while a config with no disabled
// id, no alias and no chain gives false.
bool ModelsView::configDiffers(const core::RouterConfig& config) {
    return !config.disabledIDs.empty() || !config.aliases.empty() || !config.fallbackChains.empty();
}

std::vector<core::AIModel> ModelsView::filtered() const {
    std::vector<core::AIModel> models;
    for (int row = 0; row < m_filter->rowCount(); ++row)
        models.push_back(m_models->model(m_filter->mapToSource(m_filter->index(row, 0)).row()));
    return models;
}

std::vector<std::string> ModelsView::shownIDs() const {
    std::vector<std::string> ids;
    for (int row = 0; row < m_filter->rowCount(); ++row)
        ids.push_back(m_filter->index(row, 0).data(Qt::DisplayRole).toString().toStdString());
    return ids;
}

QString ModelsView::search() const {
    return m_search->text();
}

void ModelsView::setSearch(const QString& text) {
    m_search->setText(text);
}

std::optional<core::ProviderID> ModelsView::providerFilter() const {
    const int value = m_picker->currentData().toInt();
    // The "All providers" item's -1 lands here, giving no provider filter.
    if (value < 0) return std::nullopt;
    return static_cast<core::ProviderID>(value);
}

void ModelsView::setProviderFilter(std::optional<core::ProviderID> provider) {
    const int index = m_picker->findData(provider ? static_cast<int>(*provider) : -1);
    // findData returns -1 for a provider not in the picker; the current choice is then left as it
    // is.
    if (index >= 0) m_picker->setCurrentIndex(index);
}

QString ModelsView::countLine() const {
    return QStringLiteral("%1 models across %2 providers")
        .arg(m_models->rowCount())
        .arg(core::builtInProviders().size());
}

bool ModelsView::noticeShown() const {
    // isHidden is used rather than isVisible so the answer holds even while the screen itself is
    // not shown.
    return !m_notice->isHidden();
}

QString ModelsView::errorMessage() const {
    // An empty string is returned while the box is hidden, even if the banner still holds an older
    // message.
    return m_errorBox->isHidden() ? QString() : m_error->message();
}

void ModelsView::syncNotice() {
    const bool running = m_server.state().kind == app::ServerController::State::Kind::running;
    m_notice->setVisible(running && configDiffers(m_routerConfig.config()));
}

void ModelsView::showAliases() {
    // A second request while the sheet is open returns here, so only one alias sheet exists at a
    // time.
    if (m_aliasEditor) return;
    m_aliasEditor = new AliasEditor(m_routerConfig, m_catalog, this);
    // However it closes, the sheet is gone and may be opened afresh at once.
    connect(m_aliasEditor, &QDialog::finished, this, [this] {
        // deleteLater is needed because finished is emitted from inside the dialog; deleting it at
        // once would free it while its own code is still running.
        m_aliasEditor->deleteLater();
        // Clearing the pointer now, not when the dialog is deleted, is what lets the guard above
        // open a new sheet immediately.
        m_aliasEditor = nullptr;
    });
    // open() shows the dialog window-modal and returns at once, so this method does not wait for
    // the sheet to close.
    m_aliasEditor->open();
}

void ModelsView::editChain(const std::string& namespacedID) {
    // Same guard as for the alias sheet: while a chain sheet is open, a request for any model,
    // even a different one, is dropped.
    if (m_chainEditor) return;
    m_chainEditor = new ChainEditor(namespacedID, m_routerConfig, m_catalog, this);
    connect(m_chainEditor, &QDialog::finished, this, [this] {
        m_chainEditor->deleteLater();
        m_chainEditor = nullptr;
    });
    m_chainEditor->open();
}

std::optional<std::string> ModelsView::chainModel() const {
    if (!m_chainEditor) return std::nullopt;
    // The id is read from the open editor itself, so it is the one the sheet was opened for.
    return m_chainEditor->namespacedID();
}

}  // namespace velmo::ui
