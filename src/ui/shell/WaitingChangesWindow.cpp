/*
 * Builds the dialog that Quit shows over a WaitingChanges set and keeps it in step with the
 * stores. The constructor makes one row per entry waiting at that moment (a spinner, a hidden
 * symbol and a text), then `sync` runs once and again on every `changed` from the stores. `sync`
 * matches rows against the current waiting list by store, swaps the spinner for a tick or a cross,
 * rewrites the title, description, loss note and button, and accepts once nothing waits and
 * nothing failed. `m_done` is shared by `sync`, `quitWithoutSaving` and `closeEvent`: once set,
 * updates stop and the window may close.
 */
#include "ui/shell/WaitingChangesWindow.h"

#include "ui/components/ProgressSpinner.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

namespace {

using Entry = app::WaitingChanges::Entry;

// "The routing configuration (router-config.json)".
QString named(const Entry& entry) {
    return QString::fromStdString(entry.what) + QStringLiteral(" (") +
           QString::fromStdString(entry.file.filename().string()) + u')';
}

// The subjects in the middle of a sentence: "the routing configuration and the local API keys".
QString listed(const std::vector<Entry>& entries) {
    // Joins with ", " and a final " and ": for three entries A, B, C, i=1 adds ", " (2 ≠ 3) and
    // i=2 adds " and ", giving "a, b and c". One entry gets no separator; none gives an empty
    // string.
    QString text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += i + 1 == entries.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        QString what = QString::fromStdString(entries[i].what);
        // Only the first character is lowered so the subject reads mid-sentence; the empty check
        // avoids indexing an empty string.
        if (!what.isEmpty()) what[0] = what[0].toLower();
        text += what;
    }
    return text;
}

}  // namespace

WaitingChangesWindow::WaitingChangesWindow(app::WaitingChanges& changes, QWidget* parent)
    : Sheet(kWidth, parent), m_changes(changes) {
    setWindowTitle(QStringLiteral("Quit Velmo Router"));
    // Only saving or the button end the wait: no close button to suggest otherwise.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    m_title = new TokenLabel(QString(), VelmoFont::heading(), VelmoColor::textPrimary, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_description = new TokenLabel(QString(), VelmoFont::system(13), VelmoColor::textSecondary, this);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setWordWrap(true);
    column->addWidget(m_description);

    auto* list = new QVBoxLayout();
    list->setSpacing(8);
    list->setContentsMargins(0, 4, 0, 4);
    // Rows are fixed here from the entries waiting now; `sync` only walks these rows, so it adds
    // no row for a store that begins waiting later.
    for (const Entry& entry : m_changes.waiting()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* text = new TokenLabel(named(entry), VelmoFont::system(13), VelmoColor::textPrimary, this);
        text->setWordWrap(true);
        // The spinner, then the outcome's symbol, centred on the text's first line at any text size.
        auto* marker = new QWidget(this);
        auto* markerRow = new QHBoxLayout(marker);
        markerRow->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new ProgressSpinner(marker);
        auto* symbol = new SymbolView(QStringLiteral("checkmark"), 14, VelmoColor::success,
                                      SymbolWeight::regular, marker);
        symbol->hide();
        markerRow->addWidget(spinner, 0, Qt::AlignCenter);
        markerRow->addWidget(symbol, 0, Qt::AlignCenter);
        followFont(text, [marker, text] { marker->setFixedHeight(text->fontMetrics().height()); });
        row->addWidget(marker, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        list->addLayout(row);
        // The row keeps its own copy of the entry; `sync` replaces it with the store's current
        // entry while it still waits.
        m_rows.push_back({entry, spinner, symbol, text});
    }
    column->addLayout(list);

    m_loses = new TokenLabel(QString(), VelmoFont::system(12), VelmoColor::textSecondary, this);
    m_loses->setObjectName(QStringLiteral("losesNote"));
    m_loses->setWordWrap(true);
    column->addWidget(m_loses);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_quit = new QPushButton(this);
    m_quit->setObjectName(QStringLiteral("quitWithoutSaving"));
    // Never the default: Return must not lose changes by accident.
    m_quit->setAutoDefault(false);
    buttons->addWidget(m_quit);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(m_quit, &QPushButton::clicked, this, &WaitingChangesWindow::quitWithoutSaving);
    // Every store change re-runs `sync`; the destructor cuts this connection.
    connect(&m_changes, &app::WaitingChanges::changed, this, &WaitingChangesWindow::sync);
    // The window holds the focus when it opens: a screen reader reads its name and description,
    // and Tab goes on to the button.
    setFocusPolicy(Qt::NoFocus);
    setFocus(Qt::OtherFocusReason);
    // Sets every text for the first time; if all stores have already saved by now, this marks the
    // window done and accepts it here.
    sync();
}

WaitingChangesWindow::~WaitingChangesWindow() {
    // A store that changes while the widget bases are destroyed (a `destroyed` handler that ends
    // the wait) must not reach this window's rows.
    disconnect(&m_changes, nullptr, this, nullptr);
}

void WaitingChangesWindow::reject() {
    // Escape: the changes go on waiting, and the window with them.
}

void WaitingChangesWindow::closeEvent(QCloseEvent* event) {
    // Before the wait ends, a close from the window manager is ignored, so the window stays; after
    // `m_done` the base class closes it normally.
    if (m_done) {
        Sheet::closeEvent(event);
        return;
    }
    event->ignore();
}

void WaitingChangesWindow::sync() {
    // Once done, later store changes leave the rows as they are.
    if (m_done) return;
    // One snapshot, so every row is compared with the same list.
    const std::vector<Entry> now = m_changes.waiting();
    std::vector<Entry> waiting;
    bool failed = false;
    for (Row& row : m_rows) {
        // Matched by store, not by text, so an entry whose wording changed still finds its row.
        const bool waits =
            std::any_of(now.begin(), now.end(), [&](const Entry& e) { return e.store == row.entry.store; });
        row.spinner->setVisible(waits);
        row.symbol->setVisible(!waits);
        if (waits) {
            // The vault's list of providers may have grown.
            for (const Entry& e : now)
                if (e.store == row.entry.store) row.entry = e;
            row.text->setText(named(row.entry));
            waiting.push_back(row.entry);
            continue;
        }
        // A failure is looked up only for rows that no longer wait; a store with no failure counts
        // as saved.
        if (auto failure = m_changes.failure(row.entry.store)) {
            failed = true;
            row.symbol->setName(QStringLiteral("xmark.octagon"));
            row.symbol->setColor(VelmoColor::danger);
            row.text->setTextColor(VelmoColor::danger);
            row.text->setText(QString::fromStdString(*failure));
        } else {
            row.symbol->setName(QStringLiteral("checkmark"));
            row.symbol->setColor(VelmoColor::success);
            row.text->setTextColor(VelmoColor::textPrimary);
            row.text->setText(named(row.entry) + QStringLiteral(": saved."));
        }
    }

    // With any failure the window stays, showing "Quit"; that button goes through
    // `quitWithoutSaving`, which discards and accepts.
    if (waiting.empty() && !failed) {
        // Everything was saved: quit at once.
        m_done = true;
        accept();
        return;
    }
    // The loss note names only the stores still waiting: with the routing configuration saved and
    // the local API keys waiting, it reads "…loses the latest changes to the local API keys."
    if (!waiting.empty()) {
        m_title->setText(QStringLiteral("Changes not saved yet"));
        m_description->setText(QStringLiteral("The data folder ") +
                               QString::fromStdString(m_changes.folder().string()) +
                               QStringLiteral(" is busy with another process's changes. Velmo Router saves "
                                              "these as soon as it is free, then quits."));
        m_loses->setText(QStringLiteral("Quitting without saving loses the latest changes to ") +
                         listed(waiting) + u'.');
        m_loses->show();
        m_quit->setText(QStringLiteral("Quit Without Saving"));
        m_quit->setAccessibleDescription(m_loses->text());
    } else {
        m_title->setText(QStringLiteral("Some changes could not be saved"));
        m_description->setText(
            QStringLiteral("The wait for the data folder has ended, but not every change could be "
                           "saved. What became of each:"));
        m_loses->hide();
        m_quit->setText(QStringLiteral("Quit"));
        // The loss note is hidden in this case, so the button carries no description.
        m_quit->setAccessibleDescription(QString());
    }
    // The focused window's name and description follow the visible texts, so a screen reader hears
    // the current state.
    setAccessibleName(m_title->text());
    setAccessibleDescription(m_description->text());
}

void WaitingChangesWindow::quitWithoutSaving() {
    // A second press after the wait has ended discards nothing more.
    if (m_done) return;
    m_done = true;
    // `m_done` is already set, so a `changed` emitted by discarding finds `sync` returning early;
    // discarding before `accept` means whatever handles `accepted` finds nothing waiting.
    m_changes.discard();
    accept();
}

}  // namespace velmo::ui
