// The cost of a visit to each section of the main window: the application's own window (as the
// program opens it, theme and all) goes from one section to the next, and each change is timed
// from the selection to the moment everything it queued (the new screen's layout, expose and paint,
// the old one's deletion) is done. Prints the median and the worst of each section, the Docs
// screen's first visit apart from its later ones. Runs in a private temporary HOME and data
// folder, with no desktop bus, so nothing of the user's is read; on whatever platform Qt picks
// (a virtual X display under xvfb-run, or QT_QPA_PLATFORM=offscreen).
//   velmo_sections_bench [ROUNDS]   (default 10)
#include "app/AppEnvironment.h"
#include "app/AppSection.h"
#include "app/AppSettings.h"
#include "core/PersistenceService.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/VelmoRouterApp.h"

#include <QApplication>
#include <QElapsedTimer>

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string format(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
    return {buffer, end};
}

struct Times {
    std::vector<double> wall;
    std::vector<double> cpu;
};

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

void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    if (argc > 1) {
        const std::string_view arg(argv[1]);
        if (std::from_chars(arg.data(), arg.data() + arg.size(), rounds).ec != std::errc() || rounds < 1) {
            std::fprintf(stderr, "usage: velmo_sections_bench [ROUNDS]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/velmo-sections-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path home(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::filesystem::create_directory(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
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
