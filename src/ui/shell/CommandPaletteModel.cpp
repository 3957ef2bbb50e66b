#include "ui/shell/CommandPaletteModel.h"

#include "app/AppSection.h"
#include "app/AppSettings.h"
#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "ui/dashboard/DashboardText.h"
#include "ui/shell/ShellTexts.h"

#include <algorithm>

namespace velmo::ui {

namespace {

// Spaces and tabs only: a line break is part of the query.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

CommandPaletteModel::CommandPaletteModel(app::ServerController& server, const core::ModelCatalog& catalog,
                                         app::AppSettings& settings, std::function<void(const QString&)> copy)
    : m_server(server), m_catalog(catalog), m_settings(settings), m_copy(std::move(copy)) {}

std::vector<PaletteAction> CommandPaletteModel::actions() const {
    std::vector<PaletteAction> list;
    const auto models = m_catalog.all();
    list.reserve(2 + app::kAllAppSections.size() + models.size());

    const auto& state = m_server.state();
    const bool running = state.kind == app::ServerController::State::Kind::running;
    app::ServerController* server = &m_server;
    list.push_back({QStringLiteral("server"), serverToggleTitle(state),
                    running ? QStringLiteral("Port ") + app::formatInteger(state.port) : QString(),
                    QStringLiteral("power"), [server] { server->toggle(); }});

    app::AppSettings* settings = &m_settings;
    const auto copy = m_copy;
    list.push_back({QStringLiteral("copy-endpoint"), QStringLiteral("Copy Endpoint URL"),
                    DashboardText::endpoint(m_server.port()), QStringLiteral("doc.on.doc"),
                    [settings, copy] { copy(DashboardText::endpoint(settings->serverPort())); }});

    for (app::AppSection section : app::kAllAppSections) {
        const QString raw = QString::fromUtf8(app::rawValue(section));
        list.push_back({QStringLiteral("go-") + raw, QStringLiteral("Go to ") + raw, QString(),
                        QString::fromUtf8(app::systemImage(section)),
                        [settings, raw] { settings->setSelectedSection(raw); }});
    }

    for (const auto& model : models) {
        const QString id = QString::fromStdString(model.namespacedID());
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
        if (static_cast<int>(rows.size()) == kMaxRows) break;
        if (needle.isEmpty() || action.title.contains(needle, Qt::CaseInsensitive))
            rows.push_back(std::move(action));
    }
    return rows;
}

void CommandPaletteModel::setQuery(const QString& query) {
    m_query = query;
    m_highlighted = 0;
}

void CommandPaletteModel::moveDown() {
    const int count = static_cast<int>(rows().size());
    m_highlighted = std::min(count - 1, m_highlighted + 1);
}

void CommandPaletteModel::moveUp() {
    m_highlighted = std::max(m_highlighted - 1, 0);
}

void CommandPaletteModel::hover(int row) {
    m_highlighted = row;
}

bool CommandPaletteModel::runHighlighted() {
    return run(m_highlighted);
}

bool CommandPaletteModel::run(int row) {
    auto list = rows();
    if (row < 0 || row >= static_cast<int>(list.size())) return false;
    list[static_cast<std::size_t>(row)].run();
    return true;
}

}  // namespace velmo::ui
