// The cost of a visit to each section of the main window: the application's own window (as the
// program opens it, theme and all) goes from one section to the next, and each change is timed
// from the selection to the moment everything it queued (the new screen's layout, expose and paint,
// the old one's deletion) is done. Prints the median and the worst of each section, the Docs
// screen's first visit apart from its later ones. Runs in a private temporary HOME and data
// folder, with no desktop bus, so nothing of the user's is read; on whatever platform Qt picks
// (a virtual X display under xvfb-run, or QT_QPA_PLATFORM=offscreen).
//   velmo_sections_bench [ROUNDS]   (default 10)
#include "DesktopBench.h"

#include "app/AppEnvironment.h"
#include "app/AppSection.h"
#include "app/AppSettings.h"
#include "core/PersistenceService.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/VelmoRouterApp.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmo::bench::countArgument;
using velmo::bench::quietPlatformNotes;
using velmo::bench::threadCpuMs;
using velmo::bench::Times;
using velmo::bench::usePrivateHome;

std::string format(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
    return {buffer, end};
}

void report(const std::string& what, Times times) {
    if (times.wall.empty()) return;
    std::sort(times.wall.begin(), times.wall.end());
    std::sort(times.cpu.begin(), times.cpu.end());
    const auto median = [](const std::vector<double>& v) { return format(v[v.size() / 2]); };
    std::printf("%-22s wall median %7s worst %7s ms | GUI thread CPU median %7s worst %7s ms (%zu visits)\n",
                what.c_str(), median(times.wall).c_str(), format(times.wall.back()).c_str(),
                median(times.cpu).c_str(), format(times.cpu.back()).c_str(), times.wall.size());
}

// Everything queued by a change of section is done: the deferred deletion of the old screen,
// the layout, the expose and the paint of the new one.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<int> count = countArgument(argc, argv, 10, "velmo_sections_bench [ROUNDS]");
    if (!count) return 2;
    const int rounds = *count;
    const std::optional<std::filesystem::path> privateHome = usePrivateHome("velmo-sections-bench");
    if (!privateHome) return 1;
    const std::filesystem::path& home = *privateHome;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);

    {
        qInstallMessageHandler(quietPlatformNotes);
        QApplication app(argc, argv);
        auto environment = std::make_unique<velmo::app::AppEnvironment>(
            velmo::core::PersistenceService(home / "VelmoRouter"),
            [] { return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("bench/home"); },
            QString::fromStdString((home / "settings.ini").string()));
        velmo::app::AppSettings& settings = environment->settings();
        auto shell =
            std::make_unique<velmo::ui::VelmoRouterApp>(std::move(environment), [] { return false; });
        shell->openMainWindow();
        settle();
        std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

        const std::vector<const char*> sections{"Models",     "Requests", "Keys",
                                                "Playground", "Docs",     "Dashboard"};
        std::map<std::string, Times> times;
        for (int round = 0; round < rounds; ++round) {
            for (const char* section : sections) {
                QElapsedTimer wall;
                wall.start();
                const double cpu = threadCpuMs();
                settings.setSelectedSection(QString::fromLatin1(section));
                settle();
                std::string name = section;
                if (name == "Docs") name = round == 0 ? "Docs (first visit)" : "Docs (later visits)";
                times[name].cpu.push_back(threadCpuMs() - cpu);
                times[name].wall.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
            }
        }
        for (const char* section : sections) {
            const std::string name = section;
            if (name == "Docs") {
                report("Docs (first visit)", times["Docs (first visit)"]);
                report("Docs (later visits)", times["Docs (later visits)"]);
            } else {
                report(name, times[name]);
            }
        }
        shell.reset();
    }
    std::filesystem::remove_all(home);
    return 0;
}
