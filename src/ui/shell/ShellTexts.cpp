/*
 * Builds the short texts that describe the server state and recent usage, formatting numbers
 * through the app's shared formatters.
 */
#include "ui/shell/ShellTexts.h"

#include "app/NumberFormat.h"

namespace velmo::ui {

using Kind = app::ServerController::State::Kind;

QString serverToggleTitle(const app::ServerController::State& state) {
    // Starting counts with running, so the control offers to stop a launch still in progress.
    const bool stops = state.kind == Kind::running || state.kind == Kind::starting;
    return stops ? QStringLiteral("Stop Server") : QStringLiteral("Start Server");
}

QString statusLine(const app::ServerController::State& state) {
    switch (state.kind) {
        case Kind::running:
            return QStringLiteral("\u25CF Running on :") + app::formatInteger(state.port);
        case Kind::failed:
            return QStringLiteral("\u25CB Failed to start");
        case Kind::stopped:
            return QStringLiteral("\u25CB Stopped");
        case Kind::starting:
            return QStringLiteral("\u25D0 Starting\u2026");
    }
    // A value outside the enumeration reads the same as Kind::stopped.
    return QStringLiteral("\u25CB Stopped");
}

QString usageSummary(std::int64_t requestsLastMinute, double costToday) {
    return app::formatInteger(requestsLastMinute) + QStringLiteral(" req/min \u00B7 ") +
           app::formatMoney(costToday) + QStringLiteral(" today");
}

}  // namespace velmo::ui
