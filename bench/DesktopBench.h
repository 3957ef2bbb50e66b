#pragma once

// What the desktop benchmarks share: their count argument, a private temporary home with no desktop
// bus (so nothing of the user's is read or written), the GUI thread's CPU clock and a message
// handler that drops the offscreen platform's notes.
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <vector>

namespace velmo::bench {

// Wall-clock and GUI-thread CPU times of each run of one measurement, in milliseconds.
struct Times {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// The count given as the program's only argument (`fallback` without one); nothing, after `usage`
// on standard error, when it is not a positive whole number.
std::optional<int> countArgument(int argc, char** argv, int fallback, const char* usage);

// Makes a private home folder (HOME, the XDG folders and a desktop bus address that leads nowhere
// point into it) and returns it; nothing when it cannot be made. The caller removes it.
std::optional<std::filesystem::path> usePrivateHome(const char* name);

// CPU time of the calling (GUI) thread: unlike the wall clock, it does not grow while the thread
// waits for a core on a loaded machine.
double threadCpuMs();

// Qt's message handler without the offscreen platform's note on every shown window, which says
// nothing about the figures.
void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace velmo::bench
