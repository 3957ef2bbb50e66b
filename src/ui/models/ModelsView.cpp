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
#include "ui/models/ModelRow.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

namespace {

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
        m_picker->addItem(QString::fromUtf8(core::displayName(provider)), static_cast<int>(provider));
    m_picker->setFixedWidth(kPickerWidth);
    headerRow->addWidget(m_picker, 0, Qt::AlignVCenter);
    m_search = new QLineEdit(header);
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
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget(m_scroll);
    m_listContent->installEventFilter(this);
    m_rows.assign(m_models.size(), nullptr);
    m_scroll->setWidget(m_listContent);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_notice);
    column->addWidget(m_errorBox);
    column->addWidget(new VelmoHairline(this));
    column->addWidget(m_scroll, 1);

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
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
        if (!search.isEmpty() && !containsText(QString::fromUtf8(model.namespacedID()), needle) &&
            !containsText(QString::fromUtf8(model.displayName), needle))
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
    for (std::size_t i : m_order) models.push_back(m_models[i]);
    return models;
}

std::vector<std::string> ModelsView::shownIDs() const {
    std::vector<std::string> ids;
    for (std::size_t i : m_order) ids.push_back(m_models[i].namespacedID());
    return ids;
}

ModelRow* ModelsView::row(const std::string& namespacedID) {
    for (std::size_t i = 0; i < m_models.size(); ++i)
        if (m_models[i].namespacedID() == namespacedID) return rowAt(i);
    return nullptr;
}

std::size_t ModelsView::builtRowCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_rows.begin(), m_rows.end(), [](ModelRow* r) { return r; }));
}

ModelRow* ModelsView::rowAt(std::size_t position) {
    ModelRow*& row = m_rows[position];
    if (row) return row;
    row = new ModelRow(
        m_models[position], [this](const std::string& id) { editChain(id); }, m_routerConfig, m_listContent);
    row->setVisible(false);
    // Every row has the height of the first: the badges set the first line's height, present or not.
    if (m_rowHeight == 0) m_rowHeight = row->sizeHint().height();
    row->setFixedHeight(m_rowHeight);
    return row;
}

bool ModelsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listContent && event->type() == QEvent::Resize) placeRows();
    return QWidget::eventFilter(watched, event);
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
    for (ModelRow* row : m_rows)
        if (row) row->refresh();
    syncList();
    syncNotice();
}

void ModelsView::syncNotice() {
    const bool running = m_server.state().kind == app::ServerController::State::Kind::running;
    m_notice->setVisible(running && configDiffers(m_routerConfig.config()));
}

void ModelsView::syncList() {
    m_order = filter(m_models, providerFilter(), m_search->text(), m_routerConfig.config().favoriteIDs);
    if (m_rowHeight == 0 && !m_models.empty()) rowAt(0);  // measures the row height
    m_listContent->setFixedHeight(static_cast<int>(m_order.size()) * m_rowHeight);
    placeRows();
}

void ModelsView::placeRows() {
    std::vector<ModelRow*> placed;
    if (m_rowHeight > 0 && !m_order.empty()) {
        // The band in view, one row of slack above and below.
        const int top = m_scroll->verticalScrollBar()->value();
        const int bottom = top + m_scroll->viewport()->height();
        const auto count = static_cast<int>(m_order.size());
        const int first = std::clamp(top / m_rowHeight - 1, 0, count - 1);
        const int last = std::clamp(bottom / m_rowHeight + 1, 0, count - 1);
        const int width = m_listContent->width();
        for (int i = first; i <= last; ++i) {
            ModelRow* row = rowAt(m_order[static_cast<std::size_t>(i)]);
            row->setGeometry(0, i * m_rowHeight, width, m_rowHeight);
            placed.push_back(row);
        }
    }
    for (ModelRow* row : m_placed)
        if (std::find(placed.begin(), placed.end(), row) == placed.end()) {
            row->setHovering(false);
            row->setVisible(false);
        }
    for (ModelRow* row : placed) row->setVisible(true);
    m_placed = std::move(placed);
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
