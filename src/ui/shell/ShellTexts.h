#pragma once

#include "app/ServerController.h"

#include <QString>

#include <cstdint>

namespace velmo::ui {

// Texts the shell's menus, tray and palette share, so the same control reads the same everywhere.

// The start/stop control's title: "Stop Server" while the server is running or starting (the
// control then stops it), "Start Server" while it is stopped or failed.
QString serverToggleTitle(const app::ServerController::State& state);

// The tray's status line: "● Running on :8787", "○ Failed to start", "○ Stopped", "◐ Starting…".
QString statusLine(const app::ServerController::State& state);

// The tray's summary, "3 req/min · $0.12 today", in the C locale whatever the user's.
QString usageSummary(std::int64_t requestsLastMinute, double costToday);

}  // namespace velmo::ui
