#include "ui/models/ModelsView.h"

#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/keys/KeysErrorBanner.h"
#include "ui/models/AliasEditor.h"
#include "ui/models/ChainEditor.h"
#include "ui/models/ModelRow.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The platform's case-insensitive containment, with canonically equivalent forms matching.
bool containsText(const QString& text, const QString& search) {
    return text.normalized(QString::NormalizationForm_C).contains(search, Qt::CaseInsensitive);
}

}  // namespace

ModelsView::ModelsView(const core::ModelCatalog& catalog, app::RouterConfigStore& routerConfig,
                       app::ServerController& server, QWidget* parent)
    : QWidget(parent),
      m_catalog(catalog),
      m_routerConfig(routerConfig),
      m_server(server),
      m_models(catalog.all()) {
    setAutoFillBackground(true);

    // Header.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    m_header = new SectionHeader(QStringLiteral("Models"), countLine(), header);
    headerRow->addWidget(m_header, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    m_aliases = new QPushButton(QStringLiteral("Aliases…"), header);
    m_aliases->setAutoDefault(false);
    headerRow->addWidget(m_aliases, 0, Qt::AlignVCenter);
    m_picker = new QComboBox(header);
    m_picker->setAccessibleName(QStringLiteral("Provider"));
    m_picker->addItem(QStringLiteral("All providers"), -1);
    for (core::ProviderID provider : core::builtInProviders())
        m_picker->addItem(qstr(core::displayName(provider)), static_cast<int>(provider));
    m_picker->setFixedWidth(kPickerWidth);
    headerRow->addWidget(m_picker, 0, Qt::AlignVCenter);
    m_search = new QLineEdit(header);
    m_search->setPlaceholderText(QStringLiteral("Search models…"));
    m_search->setAccessibleName(QStringLiteral("Search models"));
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
    m_error = new KeysErrorBanner(m_errorBox);
    errorRow->addWidget(m_error);

    // The list.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget(m_scroll);
    m_listColumn = new QVBoxLayout(m_listContent);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(0);
    m_listColumn->addStretch(1);
    const auto openChain = [this](const std::string& id) { editChain(id); };
    m_rows.reserve(m_models.size());
    for (const core::AIModel& model : m_models) {
        auto* row = new ModelRow(model, openChain, m_routerConfig, m_listContent);
        row->setVisible(false);
        m_rows.push_back(row);
    }
    m_scroll->setWidget(m_listContent);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_notice);
    column->addWidget(m_errorBox);
    column->addWidget(new VelmoHairline(this));
    column->addWidget(m_scroll, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this] { syncList(); });
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this] { syncList(); });
    connect(m_aliases, &QPushButton::clicked, this, [this] { showAliases(); });
    connect(&m_routerConfig, &app::RouterConfigStore::configChanged, this, [this] { configChanged(); });
    connect(&m_server, &app::ServerController::stateChanged, this, [this] { syncNotice(); });
    const auto showError = [this] {
        m_error->setMessage(m_routerConfig.lastError());
        m_errorBox->setVisible(m_routerConfig.lastError().has_value());
    };
    connect(&m_routerConfig, &app::RouterConfigStore::lastErrorChanged, this, showError);
    showError();
    syncNotice();
    syncList();
}

std::vector<std::size_t> ModelsView::filter(const std::vector<core::AIModel>& all,
                                            std::optional<core::ProviderID> provider, const QString& search,
                                            const std::set<std::string>& favoriteIDs) {
    const QString needle = search.normalized(QString::NormalizationForm_C);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const core::AIModel& model = all[i];
        if (provider && model.provider != *provider) continue;
        if (!search.isEmpty() && !containsText(qstr(model.namespacedID()), needle) &&
            !containsText(qstr(model.displayName), needle))
            continue;
        shown.push_back(i);
    }
    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
        return favoriteIDs.contains(all[a].namespacedID()) && !favoriteIDs.contains(all[b].namespacedID());
    });
    return shown;
}

bool ModelsView::configDiffers(const core::RouterConfig& config) {
    return !config.disabledIDs.empty() || !config.aliases.empty() || !config.fallbackChains.empty();
}

std::vector<core::AIModel> ModelsView::filtered() const {
    std::vector<core::AIModel> models;
    for (const ModelRow* row : m_shown) models.push_back(row->model());
    return models;
}

ModelRow* ModelsView::row(const std::string& namespacedID) const {
    for (ModelRow* row : m_rows)
        if (row->namespacedID() == namespacedID) return row;
    return nullptr;
}

QString ModelsView::search() const {
    return m_search->text();
}

void ModelsView::setSearch(const QString& text) {
    m_search->setText(text);
}

std::optional<core::ProviderID> ModelsView::providerFilter() const {
    const int value = m_picker->currentData().toInt();
    if (value < 0) return std::nullopt;
    return static_cast<core::ProviderID>(value);
}

void ModelsView::setProviderFilter(std::optional<core::ProviderID> provider) {
    const int index = m_picker->findData(provider ? static_cast<int>(*provider) : -1);
    if (index >= 0) m_picker->setCurrentIndex(index);
}

QString ModelsView::countLine() const {
    return QStringLiteral("%1 models across %2 providers")
        .arg(m_models.size())
        .arg(core::builtInProviders().size());
}

bool ModelsView::noticeShown() const {
    return !m_notice->isHidden();
}

QString ModelsView::errorMessage() const {
    return m_errorBox->isHidden() ? QString() : m_error->message();
}

void ModelsView::configChanged() {
    for (ModelRow* row : m_rows) row->refresh();
    syncList();
    syncNotice();
}

void ModelsView::syncNotice() {
    const bool running = m_server.state().kind == app::ServerController::State::Kind::running;
    m_notice->setVisible(running && configDiffers(m_routerConfig.config()));
}

void ModelsView::syncList() {
    const auto positions =
        filter(m_models, providerFilter(), m_search->text(), m_routerConfig.config().favoriteIDs);
    std::vector<ModelRow*> order;
    order.reserve(positions.size());
    for (std::size_t i : positions) order.push_back(m_rows[i]);
    if (order == m_shown) return;

    m_listContent->setUpdatesEnabled(false);
    for (ModelRow* row : m_shown)
        if (std::find(order.begin(), order.end(), row) == order.end()) {
            row->setHovering(false);
            row->setVisible(false);
        }
    while (m_listColumn->count() > 0) delete m_listColumn->takeAt(0);
    for (ModelRow* row : order) {
        m_listColumn->addWidget(row);
        row->setVisible(true);
    }
    m_listColumn->addStretch(1);
    m_shown = std::move(order);
    m_listContent->setUpdatesEnabled(true);
}

void ModelsView::showAliases() {
    if (m_aliasEditor) return;
    m_aliasEditor = new AliasEditor(m_routerConfig, m_catalog, this);
    // However it closes, the sheet is gone and may be opened afresh at once.
    connect(m_aliasEditor, &QDialog::finished, this, [this] {
        m_aliasEditor->deleteLater();
        m_aliasEditor = nullptr;
    });
    m_aliasEditor->open();
}

void ModelsView::editChain(const std::string& namespacedID) {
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
    return m_chainEditor->namespacedID();
}

}  // namespace velmo::ui
