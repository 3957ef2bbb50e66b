// Process entry: chooses the mode from the arguments before any Qt object exists, so "--serve" and
// "--load-vault" run without a display. Without either, the desktop application runs.
#include "app/AppEnvironment.h"
#include "app/NumberFormat.h"
#include "gateway/CommandLine.h"
#include "gateway/Headless.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/VelmoRouterApp.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM end the desktop application as the end of the session does: as its Quit
// command, without a window that waits for an answer (the server's connections close, and changes
// waiting for the data folder are written, before anything is destroyed). The handler only writes a
// byte that the event loop reads.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[0], &byte, 1);
}

void quitOnSignals(velmo::ui::VelmoRouterApp& shell) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &shell);
    QObject::connect(notifier, &QSocketNotifier::activated, &shell, [&shell] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[1], &byte, 1);
        shell.endSession();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Benchmark probe (bench/desktop.sh): with VELMO_STARTUP_PROBE set, the first paint of the main
// window prints "first-paint-ms N" on standard error, N counted from the process's start.
double msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 22 (start time, clock ticks since boot) follows the command name's closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::size_t pos = close + 2;
    for (int field = 3; field < 22; ++field) {
        const auto space = text.find(' ', pos);
        if (space == std::string::npos) return -1;
        pos = space + 1;
    }
    if (pos > text.size()) return -1;
    unsigned long long ticks = 0;
    if (std::from_chars(text.data() + pos, text.data() + text.size(), ticks).ec != std::errc{}) return -1;
    const double started = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started) * 1000.0;
}

class FirstPaintProbe final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Once this paint has been delivered.
            // The C locale's decimal point, whatever LC_NUMERIC says: the bench scripts parse it.
            QTimer::singleShot(0, this, [] {
                const QByteArray line =
                    "first-paint-ms " + velmo::app::formatFixed(msSinceProcessStart(), 1).toLatin1() + "\n";
                std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
            });
        }
        return false;
    }
};

// Whether Qt has a display to open windows on: an X11 or Wayland session, or a platform chosen
// explicitly (QT_QPA_PLATFORM, e.g. offscreen).
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

int runWindowed(int argc, char** argv) {
    if (!hasDisplay()) {
        std::fputs(
            "velmo-router: no display to open the desktop application on (DISPLAY and WAYLAND_DISPLAY are "
            "unset).\nRun \"velmo-router --serve [port]\" for the gateway without a window.\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("velmo-router"));

    // One instance per user: a later launch shows the running one's window and ends.
    velmo::ui::SingleInstance instance;
    switch (instance.claim()) {
        case velmo::ui::SingleInstance::Role::primary:
            break;
        case velmo::ui::SingleInstance::Role::secondary:
            return 0;
        case velmo::ui::SingleInstance::Role::unreachable:
            std::fputs("velmo-router: another instance is running but did not answer.\n", stderr);
            return 1;
    }

    auto shell = std::make_unique<velmo::ui::VelmoRouterApp>(std::make_unique<velmo::app::AppEnvironment>());
    QObject::connect(&instance, &velmo::ui::SingleInstance::activationRequested, shell.get(),
                     &velmo::ui::VelmoRouterApp::openMainWindow);
    QObject::connect(shell.get(), &velmo::ui::VelmoRouterApp::quitFinished, &app,
                     [] { QCoreApplication::exit(0); });
    quitOnSignals(*shell);
    shell->openMainWindow();
    // Shown, but not painted before the event loop runs.
    if (std::getenv("VELMO_STARTUP_PROBE"))
        shell->mainWindow()->installEventFilter(new FirstPaintProbe(shell.get()));
    const int status = QApplication::exec();
    // Windows and tray first, then the server's end, then the stores and the environment.
    shell.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using velmo::gateway::CommandLine;
    const auto cl =
        CommandLine::parse({const_cast<const char* const*>(argv), static_cast<std::size_t>(argc)});
    switch (cl.mode) {
        case CommandLine::Mode::loadVault:
            return velmo::gateway::runLoadVault();
        case CommandLine::Mode::serve:
            return velmo::gateway::runHeadless(cl.port);
        case CommandLine::Mode::windowed:
            break;
    }
    return runWindowed(argc, argv);
}
