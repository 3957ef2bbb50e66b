/*
 * Implements the desktop benchmarks' shared helpers, which keep no state of their own. They cover
 * argument parsing, moving the process environment into a fresh temporary folder, reading the
 * calling thread's CPU clock, and filtering one kind of Qt message. usePrivateHome changes the
 * process environment, so it has to run before anything reads HOME or the XDG variables.
 */
#include "DesktopBench.h"

#include <stdlib.h>
#include <time.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmo::bench {

std::optional<int> countArgument(int argc, char** argv, int fallback, const char* usage) {
    if (argc < 2) return fallback;
    const std::string_view arg(argv[1]);
    int count = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), count);
    // The whole argument must be digits: with "12x", from_chars stops early, end falls short of
    // the string's end, and the usage is printed.
    if (ec == std::errc() && end == arg.data() + arg.size() && count >= 1) return count;
    std::fprintf(stderr, "usage: %s\n", usage);
    return std::nullopt;
}

std::optional<std::filesystem::path> usePrivateHome(const char* name) {
    // mkdtemp replaces the six trailing X characters in place, so pattern ends up holding the
    // created folder's name.
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return std::nullopt;
    const std::filesystem::path home(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::error_code ec;
    std::filesystem::create_directory(home / "runtime", ec);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all, ec);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    return home;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace velmo::bench
