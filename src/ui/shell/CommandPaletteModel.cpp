/*
 * Builds the palette's commands afresh from the server state, the settings and the model catalog,
 * keeps the first kMaxRows whose title matches the query, and exposes them as a flat list model
 * with one highlighted row. The rows are rebuilt at construction, on each server stateChanged or
 * settings change (refresh) and on each setQuery. Each command's closure holds pointers to the
 * server and settings and its own copy of the copy function rather than the model itself. The
 * highlight is an index into the rows: moveDown, moveUp and hover move it, and runHighlighted or
 * run executes a row's command.
 */
#include "ui/shell/CommandPaletteModel.h"

#include "app/AppSection.h"
#include "app/AppSettings.h"
#include "app/EndpointText.h"
#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "ui/shell/ShellTexts.h"

#include <algorithm>

namespace velmo::ui {

namespace {

// Spaces and tabs only: a line break is part of the query.
QString trimSpacesAndTabs(const QString& text) {
    // Example: "  gpt\t" becomes "gpt"; "\ngpt" keeps its line break.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

CommandPaletteModel::CommandPaletteModel(app::ServerController& server, const core::ModelCatalog& catalog,
                                         app::AppSettings& settings, std::function<void(const QString&)> copy,
                                         QObject* parent)
    : QAbstractListModel(parent),
      m_server(server),
      m_catalog(catalog),
      m_settings(settings),
      m_copy(std::move(copy)) {
    // The query starts empty, so the first rows are simply the first kMaxRows commands.
    m_rows = filter(actions(), m_query);
    // The server command's title and the port in the first two rows follow the server and settings.
    connect(&server, &app::ServerController::stateChanged, this, &CommandPaletteModel::refresh);
    connect(&settings, &app::AppSettings::changed, this, &CommandPaletteModel::refresh);
}

int CommandPaletteModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant CommandPaletteModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const PaletteAction& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.title;
        case Qt::AccessibleDescriptionRole:
        case kSubtitleRole:
            return row.subtitle;
        case kSymbolRole:
            return row.systemImage;
        case kModelRole:
            // Only model rows carry the "model-" prefix; section rows start with "go-" and the two
            // fixed rows have their own ids.
            return row.id.startsWith(QLatin1String("model-"));
        case kHighlightedRole:
            // Computed at read time, so setHighlighted must report both the old and the new row as
            // changed.
            return index.row() == m_highlighted;
        default:
            return {};
    }
}

void CommandPaletteModel::refresh() {
    beginResetModel();
    m_rows = filter(actions(), m_query);
    endResetModel();
    // Clamps the highlight to the new last row: highlighted 5 with 3 rows left gives 2, and no
    // rows gives -1.
    setHighlighted(std::min(m_highlighted, static_cast<int>(m_rows.size()) - 1));
}

std::vector<PaletteAction> CommandPaletteModel::actions() const {
    std::vector<PaletteAction> list;
    const auto models = m_catalog.all();
    // Two fixed commands, one per section and one per model.
    list.reserve(2 + app::kAllAppSections.size() + models.size());

    const auto& state = m_server.state();
    const bool running = state.kind == app::ServerController::State::Kind::running;
    app::ServerController* server = &m_server;
    // The port subtitle appears only while the server is running; otherwise it is empty.
    list.push_back({QStringLiteral("server"), serverToggleTitle(state),
                    running ? QStringLiteral("Port ") + app::formatInteger(state.port) : QString(),
                    QStringLiteral("power"), [server] { server->toggle(); }});

    app::AppSettings* settings = &m_settings;
    const auto copy = m_copy;
    // The subtitle is the endpoint at build time, while the command reads the port again when it
    // runs.
    list.push_back({QStringLiteral("copy-endpoint"), QStringLiteral("Copy Endpoint URL"),
                    app::endpointText(m_server.endpointPort()), QStringLiteral("doc.on.doc"),
                    [server, copy] { copy(app::endpointText(server->endpointPort())); }});

    for (app::AppSection section : app::kAllAppSections) {
        const QString raw = QString::fromUtf8(app::rawValue(section));
        // Running a section row writes its raw value to the selectedSection setting.
        list.push_back({QStringLiteral("go-") + raw, QStringLiteral("Go to ") + raw, QString(),
                        QString::fromUtf8(app::systemImage(section)),
                        [settings, raw] { settings->setSelectedSection(raw); }});
    }

    for (const auto& model : models) {
        const QString id = QString::fromStdString(model.namespacedID());
        // The title is the namespaced id, so the query searches ids; the subtitle is never
        // searched.
        list.push_back({QStringLiteral("model-") + id, id, QStringLiteral("Copy model ID"),
                        QStringLiteral("square.grid.2x2"), [copy, id] { copy(id); }});
    }
    return list;
}

std::vector<PaletteAction> CommandPaletteModel::filter(std::vector<PaletteAction> actions,
                                                       const QString& query) {
    const QString needle = trimSpacesAndTabs(query);
    std::vector<PaletteAction> rows;
    for (auto& action : actions) {
        // Stops once kMaxRows rows are kept, so later matches are dropped and not counted.
        if (static_cast<int>(rows.size()) == kMaxRows) break;
        if (needle.isEmpty() || action.title.contains(needle, Qt::CaseInsensitive))
            rows.push_back(std::move(action));
    }
    return rows;
}

void CommandPaletteModel::setQuery(const QString& query) {
    m_query = query;
    beginResetModel();
    m_rows = filter(actions(), m_query);
    // Set inside the reset so views read the new highlight with the new rows; 0 even when there
    // are no rows, which run then refuses.
    m_highlighted = 0;
    endResetModel();
    emit highlightedChanged(m_highlighted);
}

void CommandPaletteModel::setHighlighted(int row) {
    // An unchanged row sends no signals.
    if (row == m_highlighted) return;
    const int previous = m_highlighted;
    m_highlighted = row;
    // Repaints the old and new rows; -1 or an index beyond the rows is skipped.
    for (int changed : {previous, row})
        if (changed >= 0 && changed < rowCount())
            emit dataChanged(index(changed), index(changed), {kHighlightedRole});
    emit highlightedChanged(row);
}

void CommandPaletteModel::moveDown() {
    const int count = static_cast<int>(m_rows.size());
    // With 3 rows and row 2 highlighted this stays at 2; with no rows it gives -1.
    setHighlighted(std::min(count - 1, m_highlighted + 1));
}

void CommandPaletteModel::moveUp() {
    // From -1 this gives max(-2, 0) = 0.
    setHighlighted(std::max(m_highlighted - 1, 0));
}

void CommandPaletteModel::hover(int row) {
    setHighlighted(row);
}

bool CommandPaletteModel::runHighlighted() {
    return run(m_highlighted);
}

bool CommandPaletteModel::run(int row) {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
    // A command may change what the rows show (the server, the settings): it runs from a copy.
    const auto command = m_rows[static_cast<std::size_t>(row)].run;
    command();
    return true;
}

}  // namespace velmo::ui
