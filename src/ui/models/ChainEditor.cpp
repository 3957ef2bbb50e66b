#include "ui/models/ChainEditor.h"

#include "app/ChainReach.h"
#include "app/RouterConfigStore.h"
#include "core/ModelCatalog.h"
#include "core/RouterConfig.h"
#include "ui/components/ElidedComboBox.h"
#include "ui/components/FocusHandOver.h"
#include "ui/components/SheetHeader.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/TokenLabel.h"
#include "ui/models/ChainRowDelegate.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

namespace velmo::ui {

namespace {

// The chain as a list whose edits go to the editor: a drop moves the dragged rows there, Delete
// (or Backspace, or the context menu) removes the selected rows. The editor then shows its chain
// again, so the list never changes on its own.
class ChainList final : public QListWidget {
public:
    std::function<void(std::vector<int>, int)> onMove;
    std::function<void(std::vector<int>)> onDelete;

    explicit ChainList(QWidget* parent) : QListWidget(parent) {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDefaultDropAction(Qt::MoveAction);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
    }

    std::vector<int> selectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

protected:
    void dropEvent(QDropEvent* event) override {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        const QModelIndex at = indexAt(event->position().toPoint());
        int destination = count();
        if (at.isValid()) {
            destination = at.row();
            if (dropIndicatorPosition() == QAbstractItemView::BelowItem) ++destination;
        }
        // Accepted with no action, so the drag never removes the rows itself (a move would): the
        // editor rebuilds the list from its chain.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (onMove) onMove(selectedRows(), destination);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
            !selectedRows().empty()) {
            if (onDelete) onDelete(selectedRows());
            return;
        }
        // A row has nothing to open, and Return here must not reach "Save": a second Return
        // after a Delete from the row's menu would write the chain being edited.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        const QModelIndex at = indexAt(event->pos());
        if (!at.isValid()) return;
        if (!selectionModel()->isSelected(at)) setCurrentRow(at.row());
        QMenu menu(this);
        const QAction* remove = menu.addAction(QStringLiteral("Delete"));
        if (menu.exec(event->globalPos()) == remove && onDelete) onDelete(selectedRows());
    }
};

}  // namespace

ChainEditor::ChainEditor(std::string namespacedID, app::RouterConfigStore& routerConfig,
                         const core::ModelCatalog& catalog, QWidget* parent)
    : Sheet(kWidth, parent), m_namespacedID(std::move(namespacedID)), m_routerConfig(routerConfig) {
    setWindowTitle(QStringLiteral("Fallback chain"));
    m_models = catalog.all();
    for (const core::AIModel& model : m_models) m_catalogIDs.push_back(model.namespacedID());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(new SheetHeader(
        QStringLiteral("Fallback chain"),
        QStringLiteral("When `") + QString::fromUtf8(m_namespacedID) +
            QStringLiteral("` fails upstream, the router tries these in order. The response reports the "
                           "model that actually answered."),
        this));

    m_error = new StoreErrorBanner(this);
    column->addWidget(m_error);

    auto* list = new ChainList(this);
    list->setFont(VelmoFont::monospaced(12));
    list->setFixedHeight(kListHeight);
    // Rows shorten a long id rather than scroll sideways.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setItemDelegate(new ChainRowDelegate(list));
    list->onMove = [this](std::vector<int> offsets, int destination) { moveRows(offsets, destination); };
    list->onDelete = [this](std::vector<int> offsets) { removeRows(offsets); };
    m_list = list;
    m_list->setObjectName(QStringLiteral("chainList"));
    m_list->setAccessibleName(QStringLiteral("Fallback chain"));
    column->addWidget(m_list);
    // Shown while the chain holds more models than a request tries.
    m_limitNote = new TokenLabel(
        QStringLiteral("Requests try only the first %1 models of this chain.").arg(core::kMaxTriedFallbacks),
        VelmoFont::caption(), VelmoColor::textTertiary, this);
    m_limitNote->setObjectName(QStringLiteral("chainLimitNote"));
    m_limitNote->setWordWrap(true);
    column->addWidget(m_limitNote);

    auto* addition = new QHBoxLayout();
    addition->setSpacing(8);
    m_picker = new ElidedComboBox(Qt::ElideMiddle, this);
    m_picker->setObjectName(QStringLiteral("additionPicker"));
    m_picker->setAccessibleName(QStringLiteral("Fallback model"));
    addition->addWidget(m_picker, 0, Qt::AlignVCenter);
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_add->setAutoDefault(false);
    addition->addWidget(m_add, 0, Qt::AlignVCenter);
    addition->addStretch(1);
    column->addLayout(addition);

    auto* buttons = new QHBoxLayout();
    m_clear = new QPushButton(QStringLiteral("Clear chain"), this);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_clear->setAutoDefault(false);
    applyDestructiveStyle();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this,
            [this] { applyDestructiveStyle(); });
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    // Height beyond the content's goes below it: shared out between the rows, it would open gaps
    // between the title, the description and the rest.
    column->addStretch(1);

    connect(m_picker, &QComboBox::currentIndexChanged, this,
            [this] { m_add->setEnabled(!m_picker->currentData().toString().isEmpty()); });
    connect(m_add, &QPushButton::clicked, this, [this] { addSelected(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { clearChain(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(&m_routerConfig, &app::RouterConfigStore::lastErrorChanged, this,
            [this] { m_error->setMessage(m_routerConfig.lastError()); });
    m_error->setMessage(m_routerConfig.lastError());

    // The stored chain, as the sheet appears.
    const auto& chains = m_routerConfig.config().fallbackChains;
    if (const auto stored = chains.find(m_namespacedID); stored != chains.end()) m_chain = stored->second;
    syncList();
    syncPicker();
    fitHeight();
}

std::vector<std::string> ChainEditor::moved(const std::vector<std::string>& chain, std::vector<int> offsets,
                                            int destination) {
    const int size = static_cast<int>(chain.size());
    std::set<int> picked;
    for (int offset : offsets)
        if (offset >= 0 && offset < size) picked.insert(offset);
    destination = std::clamp(destination, 0, size);
    std::vector<std::string> result;
    std::vector<std::string> moving;
    for (int i : picked) moving.push_back(chain[static_cast<std::size_t>(i)]);
    for (int i = 0; i <= size; ++i) {
        if (i == destination) result.insert(result.end(), moving.begin(), moving.end());
        if (i < size && !picked.contains(i)) result.push_back(chain[static_cast<std::size_t>(i)]);
    }
    return result;
}

void ChainEditor::moveRows(const std::vector<int>& offsets, int destination) {
    m_chain = moved(m_chain, offsets, destination);
    syncList();
}

void ChainEditor::removeRows(const std::vector<int>& offsets) {
    const std::set<int> gone(offsets.begin(), offsets.end());
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < m_chain.size(); ++i)
        if (!gone.contains(static_cast<int>(i))) kept.push_back(m_chain[i]);
    m_chain = std::move(kept);
    syncList();
    syncPicker();
}

void ChainEditor::addSelected() {
    const QString id = m_picker->currentData().toString();
    if (id.isEmpty()) return;
    // "Add" goes disabled with the picker back on its prompt: its focus stays on the picker rather
    // than going on to "Clear chain", which a second Return would press.
    handOverFocus(*m_add, *m_picker);
    m_chain.push_back(id.toStdString());
    syncList();
    syncPicker();
}

void ChainEditor::clearChain() {
    m_chain.clear();
    syncList();
    syncPicker();
}

void ChainEditor::save() {
    // Not saved: the sheet stays open with the copy, and shows why.
    if (!m_routerConfig.setChain(m_namespacedID, m_chain)) return;
    accept();
}

void ChainEditor::syncList() {
    m_list->clear();
    for (const std::string& id : m_chain) m_list->addItem(QString::fromUtf8(id));
    m_limitNote->setVisible(triesFewerThanItHolds());
}

bool ChainEditor::triesFewerThanItHolds() const {
    // Over the routing stored now.
    return app::chainLeavesModelsUntried(m_models, m_routerConfig.config(), m_namespacedID, m_chain);
}

void ChainEditor::syncPicker() {
    // Rebuilt from the catalog: the edited model and the ids in the chain are never offered.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("Add a fallback…"), QString());
    for (const std::string& id : m_catalogIDs) {
        if (id == m_namespacedID || std::find(m_chain.begin(), m_chain.end(), id) != m_chain.end()) continue;
        m_picker->addItem(QString::fromUtf8(id), QString::fromUtf8(id));
    }
    m_picker->setCurrentIndex(0);
    m_add->setEnabled(false);
}

QStringList ChainEditor::offered() const {
    QStringList ids;
    for (int i = 1; i < m_picker->count(); ++i) ids << m_picker->itemData(i).toString();
    return ids;
}

bool ChainEditor::choose(const QString& namespacedID) {
    const int index = m_picker->findData(namespacedID);
    if (index <= 0) return false;
    m_picker->setCurrentIndex(index);
    return true;
}

QString ChainEditor::errorMessage() const {
    return m_error->message();
}

void ChainEditor::applyDestructiveStyle() {
    QPalette palette = m_clear->palette();
    palette.setColor(QPalette::ButtonText, VelmoColor::danger.resolve());
    m_clear->setPalette(palette);
}

}  // namespace velmo::ui
