// The Models screen's costs on Qt's offscreen platform: building the screen (constructor, first
// show, layout and paint) and one keystroke in its search field (the key, the list's update and
// the repaint), each timed many times; prints the median and the worst run of each. Runs in a
// private temporary HOME and data folder, with no desktop bus, so nothing of the user's is read.
//   velmo_models_bench [RUNS]   (default 30)
#include "DesktopBench.h"

#include "app/AppEnvironment.h"
#include "core/ModelCatalog.h"
#include "core/PersistenceService.h"
#include "ui/models/ModelsView.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename Run>
void timeOnce(Times& times, Run run) {
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    run();
    times.cpu.push_back(threadCpuMs() - cpu);
    times.wall.push_back(msSince(start));
}

std::string format(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
    return {buffer, end};
}

void report(const char* what, Times times) {
    std::sort(times.wall.begin(), times.wall.end());
    std::sort(times.cpu.begin(), times.cpu.end());
    const auto median = [](const std::vector<double>& v) { return format(v[v.size() / 2]); };
    std::printf("%-46s wall median %7s worst %7s ms | thread CPU median %7s worst %7s ms (%zu runs)\n", what,
                median(times.wall).c_str(), format(times.wall.back()).c_str(), median(times.cpu).c_str(),
                format(times.cpu.back()).c_str(), times.wall.size());
}

// Everything queued (the layout, the expose and the paint of the offscreen window) is done.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void press(QWidget* target, Qt::Key key, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &up);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<int> count = countArgument(argc, argv, 30, "velmo_models_bench [RUNS]");
    if (!count) return 2;
    const int runs = *count;
    const std::optional<std::filesystem::path> privateHome = usePrivateHome("velmo-models-bench");
    if (!privateHome) return 1;
    const std::filesystem::path& home = *privateHome;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    int result = 0;
    {
        qInstallMessageHandler(quietPlatformNotes);
        QApplication app(argc, argv);
        velmo::app::AppEnvironment environment(
            velmo::core::PersistenceService(home / "VelmoRouter"),
            [] { return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("bench/home"); },
            QString::fromStdString((home / "settings.ini").string()));
        velmo::ui::Theme theme(&environment.appearance());

        const auto build = [&] {
            auto view = std::make_unique<velmo::ui::ModelsView>(
                environment.catalog(), environment.routerConfig(), environment.server());
            view->resize(1000, 700);
            view->show();
            settle();
            return view;
        };
        for (int i = 0; i < 3; ++i) build();  // the first builds also load fonts, styles and caches

        Times built;
        for (int i = 0; i < runs; ++i) {
            std::unique_ptr<velmo::ui::ModelsView> view;
            timeOnce(built, [&] { view = build(); });
            view.reset();
            settle();
        }

        // One keystroke into a field holding `before`: a character every row holds ("/" is in every
        // namespaced id), one no row holds, Backspace from that back to the whole list, and one
        // character some rows hold.
        struct Key {
            const char* what;
            Qt::Key key;
            QString text;
            QString before;  // the search text the key is typed into
        };
        const Key keys[] = {
            {"keystroke: \"/\" (every row matches)", Qt::Key_Slash, QStringLiteral("/"), QString()},
            {"keystroke: \"~\" (no row matches)", Qt::Key_AsciiTilde, QStringLiteral("~"), QString()},
            {"keystroke: Backspace to empty (all rows back)", Qt::Key_Backspace, QString(),
             QStringLiteral("~")},
            {"keystroke: \"g\" (some rows match)", Qt::Key_G, QStringLiteral("g"), QString()},
        };
        auto view = build();
        auto* field = view->findChild<QLineEdit*>();
        if (!field) {
            std::fprintf(stderr, "no search field\n");
            result = 1;
        } else {
            field->setFocus();
            for (const Key& key : keys) {
                Times times;
                for (int i = 0; i < runs; ++i) {
                    field->setText(key.before);
                    field->setCursorPosition(static_cast<int>(key.before.size()));
                    settle();
                    timeOnce(times, [&] {
                        press(field, key.key, key.text);
                        settle();
                    });
                }
                report(key.what, std::move(times));
            }
        }
        report("screen built (constructor + show + paint)", built);
    }
    std::filesystem::remove_all(home);
    return result;
}
