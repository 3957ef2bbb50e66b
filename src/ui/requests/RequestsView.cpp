/*
 * Builds the Requests screen: a toolbar of filters and log actions, an export-error line, and a
 * stack that shows either an empty-state page or a splitter holding the row list and an optional
 * detail pane. While the screen is shown, a timer polls the server's request log for changes since
 * the copy's revision and feeds them to RequestLogModel. RequestFilterModel narrows that model for
 * the QListView, whose rows RequestRowDelegate paints. Selection is kept as an entry id rather
 * than a row, so it survives inserts and trims. updateContent picks the stack page, and
 * updateDetail creates, swaps or drops the pane to match the selection and filters.
 */
#include "ui/requests/RequestsView.h"

#include "app/AppSettings.h"
#include "app/EndpointText.h"
#include "app/ServerController.h"
#include "core/RequestLogStore.h"
#include "ui/components/EmptyState.h"
#include "ui/components/JSONSaveDialog.h"
#include "ui/components/RowHoverFade.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/requests/RequestDetailPane.h"
#include "ui/requests/RequestFilterModel.h"
#include "ui/requests/RequestLogModel.h"
#include "ui/requests/RequestRowDelegate.h"
#include "ui/theme/VelmoFont.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

namespace {

QToolButton* iconButton(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(systemSymbolIcon(symbol));
    b->setIconSize({16, 16});
    b->setToolTip(tip);
    // The accessible name repeats the tooltip, so an icon-only button still has a spoken label.
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// This is the initial m_chooseFile, which exportLog calls for a path. An empty path means the user
// cancelled.
QString defaultChooser(QWidget* parent) {
    return chooseJSONSaveFile(parent, QStringLiteral("Export Log"), QStringLiteral("velmo-router-log.json"));
}

}  // namespace

RequestsView::RequestsView(app::ServerController& server, app::AppSettings& settings, QWidget* parent)
    : QWidget(parent),
      m_server(server),
      m_settings(settings),
      m_model(new RequestLogModel(this)),
      m_filter(new RequestFilterModel(this)),
      m_delegate(new RequestRowDelegate(this)),
      m_chooseFile(defaultChooser) {
    // The filter gets its source before the list is given the filter, so the list's first rows
    // already come from the log copy.
    m_filter->setSourceModel(m_model);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    // The label stays hidden until an export fails. Plain text format shows a path containing
    // markup characters as typed.
    m_exportError = new TokenLabel(QString(), VelmoFont::caption(), VelmoColor::danger, this);
    m_exportError->setObjectName(QStringLiteral("exportErrorLabel"));
    m_exportError->setWordWrap(true);
    m_exportError->setTextFormat(Qt::PlainText);
    m_exportError->setContentsMargins(20, 0, 20, 8);
    m_exportError->hide();
    column->addWidget(m_exportError);
    column->addWidget(new VelmoHairline(this));

    // Page 0 is the empty state and page 1 the splitter. updateContent switches between them by
    // these indexes, so the order of addWidget calls matters.
    m_stack = new QStackedWidget(this);
    auto* emptyPage = new QWidget(m_stack);
    m_emptyHolder = new QVBoxLayout(emptyPage);
    m_emptyHolder->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(emptyPage);

    m_split = new QSplitter(Qt::Horizontal, m_stack);
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    m_split->setObjectName(QStringLiteral("requestsSplit"));
    // The splitter's resizes pass through eventFilter, so the pane width can be restored after
    // each one.
    m_split->installEventFilter(this);
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        // The dragged width is remembered only while a pane exists. sizeDetailPane then reuses it
        // instead of the default.
        if (m_detail) m_paneWidth = m_split->sizes().value(1);
    });
    m_list = new QListView(m_split);
    m_list->setObjectName(QStringLiteral("requestList"));
    m_list->setAccessibleName(QStringLiteral("Requests"));
    m_list->setModel(m_filter);
    m_list->setItemDelegate(m_delegate);
    m_list->setUniformItemSizes(true);
    // Qt's own selection stays off. The highlight is drawn by the delegate from m_selectedID, so
    // it follows the entry rather than a row number.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // One Tab stop: the arrows move the current row, Space or Return shows or hides its detail.
    m_list->setFocusPolicy(Qt::StrongFocus);
    // Space and Return are intercepted in eventFilter before the list handles them.
    m_list->installEventFilter(this);
    m_list->setMouseTracking(true);
    // Hover attribute and mouse tracking make the viewport report the pointer, which the hover
    // states and RowHoverFade rely on.
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    auto* hover = new RowHoverFade(m_list);
    // The closure holds the RowHoverFade pointer, and that object is a child of m_list.
    m_delegate->setHoverShade([hover](const QModelIndex& index) { return hover->shade(index); });
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    followFont(m_list, [this] { m_list->setMinimumWidth(scaledWidth(kListMinimumWidth)); });
    m_split->addWidget(m_list);
    m_split->setStretchFactor(0, 1);
    // The default pane width depends on the text size.
    followFont(m_split, [this] { sizeDetailPane(); });
    m_stack->addWidget(m_split);
    column->addWidget(m_stack, 1);

    // Clicking the selected row again deselects it and closes the pane.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto e = index.data(RequestLogModel::kEntryRole).value<core::RequestLogStore::EntryPointer>();
        if (e) toggleSelection(e->id);
    });
    // Any change in the filtered rows, including a filter change, picks the page again and checks
    // the detail pane.
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &RequestsView::updateContent);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &RequestsView::updateContent);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &RequestsView::updateContent);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &RequestsView::updateContent);
    // Server state and settings also feed the empty-state text, so they trigger the same update.
    connect(&m_server, &app::ServerController::stateChanged, this, &RequestsView::updateContent);
    connect(&m_settings, &app::AppSettings::changed, this, &RequestsView::updateContent);

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        // Selecting the existing text makes typing replace it.
        m_filterField->setFocus(Qt::ShortcutFocusReason);
        m_filterField->selectAll();
    });

    m_refresh.setInterval(kRefreshPeriod);
    // The timer only runs between showEvent and hideEvent.
    m_refresh.setTimerType(Qt::PreciseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &RequestsView::refreshLog);
    // This call picks the right page before the first tick reads anything.
    updateContent();
}

RequestsView::~RequestsView() = default;

QWidget* RequestsView::makeToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(12);
    row->addWidget(new SectionHeader(QStringLiteral("Requests"), std::nullopt, bar));
    row->addStretch(1);

    m_errorsOnly = new QCheckBox(QStringLiteral("Errors only"), bar);
    m_errorsOnly->setObjectName(QStringLiteral("errorsOnlyBox"));
    m_errorsOnly->setFont(VelmoFont::caption());
    row->addWidget(m_errorsOnly);
    // Toggling the box refilters at once through setErrorsOnly.
    connect(m_errorsOnly, &QCheckBox::toggled, this, [this](bool on) { m_filter->setErrorsOnly(on); });

    m_provider = new QComboBox(bar);
    m_provider->setObjectName(QStringLiteral("providerPicker"));
    m_provider->setAccessibleName(QStringLiteral("Provider"));
    setScaledFixedWidth(m_provider, 150);
    // The first item carries no data and means no provider filter. Each provider's enum value is
    // stored as int item data.
    m_provider->addItem(QStringLiteral("All providers"));
    for (core::ProviderID p : core::builtInProviders()) {
        const auto name = core::displayName(p);
        m_provider->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                            static_cast<int>(p));
    }
    row->addWidget(m_provider);
    connect(m_provider, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant item = m_provider->itemData(index);
        // Index 0 and -1 (no current item) both clear the provider filter.
        m_filter->setProviderFilter(index <= 0 || !item.isValid()
                                        ? std::nullopt
                                        : std::optional(static_cast<core::ProviderID>(item.toInt())));
    });

    m_filterField = new QLineEdit(bar);
    m_filterField->setObjectName(QStringLiteral("filterField"));
    setScaledFixedWidth(m_filterField, 190);
    // The placeholder names the platform's own Find shortcut, the same one wired to the field in
    // the constructor.
    m_filterField->setPlaceholderText(
        QStringLiteral("Filter by model\u2026  (%1)")
            .arg(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText)));
    m_filterField->setAccessibleName(QStringLiteral("Filter by model"));
    m_filterField->setAccessibleDescription(m_filterField->placeholderText());
    row->addWidget(m_filterField);
    connect(m_filterField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_filter->setFilterText(text); });

    m_pause = iconButton(QStringLiteral("pause.fill"), QStringLiteral("Pause live updates"), bar);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_clear = iconButton(QStringLiteral("trash"), QStringLiteral("Clear the log"), bar);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_export =
        iconButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Export log metadata as JSON"), bar);
    m_export->setObjectName(QStringLiteral("exportButton"));
    row->addWidget(m_pause);
    row->addWidget(m_clear);
    row->addWidget(m_export);
    // The button flips the state through setPaused, which also swaps its icon and labels.
    connect(m_pause, &QToolButton::clicked, this, [this] { setPaused(!m_paused); });
    connect(m_clear, &QToolButton::clicked, this, &RequestsView::clearLog);
    connect(m_export, &QToolButton::clicked, this, &RequestsView::exportLog);
    return bar;
}

bool RequestsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_split && event->type() == QEvent::Resize) {
        // The splitter spreads its new width first; then the pane takes its own width again, which
        // a narrower window may have cut into.
        watched->event(event);
        sizeDetailPane();
        return true;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool press =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad modifier is ignored so that keypad Enter counts. Any other modifier lets the
        // key through to the list.
        if (press && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const auto e = m_list->currentIndex()
                               .data(RequestLogModel::kEntryRole)
                               .value<core::RequestLogStore::EntryPointer>();
            if (e) toggleSelection(e->id);
            // The key is consumed even when there is no current row.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RequestsView::showEvent(QShowEvent* event) {
    // The first tick comes one period after the screen is shown; nothing is read now.
    if (!m_refresh.isActive()) m_refresh.start();
    QWidget::showEvent(event);
}

void RequestsView::hideEvent(QHideEvent* event) {
    // A hidden screen reads nothing. The next showEvent restarts the period from zero.
    m_refresh.stop();
    QWidget::hideEvent(event);
}

void RequestsView::refreshLog() {
    // While paused, ticks still fire but copy nothing. After resuming, the next tick catches up
    // through the recorded revision.
    if (m_paused) return;
    // The request is for the changes since the last applied revision, -1 before the first copy.
    core::RequestLogStore::Snapshot changes = m_server.requestLog()->changesSince(m_model->revision());
    if (!changes.reset && changes.entries.empty()) return;  // unchanged: no copy, no redraw
    m_model->apply(std::move(changes));
    updateContent();
}

void RequestsView::clearLog() {
    // The store is emptied first, then the local selection and copy, so no stale pane or highlight
    // remains.
    m_server.requestLog()->clear();
    m_selectedID.clear();
    m_delegate->setSelectedID({});
    m_model->clear();  // the copy's revision stays, so the next live tick copies the log again
    updateContent();
}

void RequestsView::exportLog() {
    // The whole log as it is now, taken before the file is chosen.
    const std::string bytes = m_server.requestLog()->exportJSON();
    const QString path = m_chooseFile(this);
    if (path.isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file as it was.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written)
        written =
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    // Commit is attempted only after a full write, since a short write counts as failure.
    if (written) written = file.commit();
    if (written) {
        // A success also hides an error left by an earlier failed export.
        m_exportError->hide();
        return;
    }
    // The same message covers a failed open, a short write or a failed commit. file.errorString
    // gives the reason.
    m_exportError->setText(QStringLiteral("Couldn\u2019t export the log to %1: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    m_exportError->show();
}

void RequestsView::setPaused(bool paused) {
    // Resuming reads nothing now. The copy catches up on the next timer tick.
    m_paused = paused;
    m_pause->setIcon(systemSymbolIcon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill")));
    m_pause->setToolTip(paused ? QStringLiteral("Resume live updates")
                               : QStringLiteral("Pause live updates"));
    m_pause->setAccessibleName(m_pause->toolTip());
}

void RequestsView::toggleSelection(const std::string& id) {
    // Choosing the selected id again clears the selection, and any other id replaces it.
    m_selectedID = (id == m_selectedID) ? std::string() : id;
    m_delegate->setSelectedID(m_selectedID);
    // The delegate reads the id only while painting, so the viewport must repaint to move the
    // highlight.
    m_list->viewport()->update();
    updateDetail();
}

void RequestsView::updateContent() {
    // Any filtered row shows the list page, even if the selected entry is filtered out.
    if (m_filter->rowCount() > 0) {
        m_stack->setCurrentIndex(1);
        updateDetail();
        return;
    }
    QString title = QStringLiteral("No traffic yet");
    QString message = QStringLiteral("Start the server, then point any OpenAI client at the endpoint.");
    // If the copy has rows but the filters hide all of them, the filter message wins over the
    // server-state messages.
    if (m_model->rowCount() > 0) {
        title = QStringLiteral("Nothing matches the filters");
        message = QStringLiteral("Adjust or clear the filters above.");
    } else if (m_server.state().kind == app::ServerController::State::Kind::running) {
        message = QStringLiteral("Requests routed through ") + app::endpointText(m_server.endpointPort()) +
                  QStringLiteral(" will stream in here live.");
    }
    // The EmptyState is rebuilt only when its texts change, not on every update. Deleting a null
    // m_empty does nothing.
    if (!m_empty || m_empty->title() != title || m_empty->message() != message) {
        delete m_empty;
        m_empty = new EmptyState(QStringLiteral("antenna.radiowaves.left.and.right"), title, message,
                                 m_stack->widget(0));
        m_empty->setObjectName(QStringLiteral("emptyState"));
        m_emptyHolder->addWidget(m_empty);
    }
    m_stack->setCurrentIndex(0);
    // The pane is checked here too, so a pane whose entry has been filtered or cleared away is
    // dropped.
    updateDetail();
}

void RequestsView::updateDetail() {
    // The detail entry: the selected one, while the filters list it.
    core::RequestLogStore::EntryPointer entry;
    if (!m_selectedID.empty()) {
        const int row = m_model->rowOf(m_selectedID);
        // The entry must still be in the copy and pass the filters (a valid proxy index). The id
        // itself is kept, so the pane returns once the filters admit the entry again.
        if (row >= 0 && m_filter->mapFromSource(m_model->index(row)).isValid()) entry = m_model->entry(row);
    }
    // The pointers are compared, so an entry that is still the same object does not rebuild the
    // pane.
    if (m_detail && m_detail->entry() == entry) return;
    if (!entry) {
        if (!m_detail) return;
        m_detail->hide();
        m_detail->setParent(nullptr);  // out of the splitter now, so the next pane is its second
        // deleteLater destroys the pane only once control returns to the event loop.
        m_detail->deleteLater();
        m_detail = nullptr;
        return;
    }
    auto* pane = new RequestDetailPane(entry, m_settings);
    pane->setObjectName(QStringLiteral("detailPane"));
    if (m_detail) {
        // The new pane takes the old one's place and width: the divider stays where it is.
        QWidget* old = m_split->replaceWidget(1, pane);
        old->hide();
        old->deleteLater();
        m_detail = pane;
        return;
    }
    m_detail = pane;
    m_split->addWidget(m_detail);
    // A stretch factor of 0 keeps the pane's width on a resize, so the list takes any gain or
    // loss.
    m_split->setStretchFactor(1, 0);
    sizeDetailPane();
}

void RequestsView::sizeDetailPane() {
    if (!m_detail) return;
    const int total = m_split->width() - m_split->handleWidth();
    // Before the splitter has been laid out, its width leaves no room, and sizing waits for a
    // later resize.
    if (total <= 0) return;
    int pane = m_paneWidth;
    if (pane <= 0) {
        const int list = m_delegate->rowWidthShowing(RequestRowDelegate::kModelWholeLength) +
                         m_list->verticalScrollBar()->sizeHint().width();
        // With no dragged width, the pane takes 2/5 of the total but leaves the list enough width
        // to show a kModelWholeLength id, yet never goes below its own minimum. For total 1000 and
        // a list needing 700, min(400, 300) is 300, and a pane minimum of 320 makes it 320.
        pane = std::max(m_detail->minimumSizeHint().width(), std::min(total * 2 / 5, total - list));
    }
    // Sizes are set only when the pane's width differs from the target.
    if (m_split->sizes().value(1) != pane) m_split->setSizes({total - pane, pane});
}

}  // namespace velmo::ui
