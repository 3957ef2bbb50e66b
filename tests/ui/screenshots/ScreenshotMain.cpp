// velmo_screenshots OUTDIR [--scale N] [--only NAME] [--font-size PT]: renders every scene of
// Scenes.cpp offscreen, in the light and the dark appearance, at the default text size to
// OUTDIR/<name>-light.png and OUTDIR/<name>-dark.png and at the largest to
// OUTDIR/<name>-16pt-light.png and OUTDIR/<name>-16pt-dark.png; with --font-size, at that size only
// (named <name>-<PT>pt-… unless it is the default).
#include "ui/screenshots/Scenes.h"

#include "app/AppEnvironment.h"
#include "app/AppearanceStore.h"
#include "ui/ScreenContext.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Gives the Theme no desktop colour scheme, so only the theme mode set on the appearance store
// before each shot decides light or dark.
class NoDesktop : public velmo::ui::ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

// Every bad or missing argument ends here. Main returns this 2 as the exit status, before anything
// is written.
int usage() {
    std::fputs("usage: velmo_screenshots OUTDIR [--scale N] [--only NAME] [--font-size PT]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    velmo::test::GuiEnvironment environment;
    QApplication app(argc, argv);
    velmo::test::GuiEnvironment::prepare(app);

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString outDir = args.takeFirst();
    double scale = 2.0;
    QString only;
    // By default each scene is drawn twice per appearance, at the default and at the largest text
    // size. A valid --font-size replaces both with its one value.
    std::vector<double> fontSizes{velmo::core::kDefaultFontSize, velmo::core::kMaxFontSize};
    while (!args.isEmpty()) {
        const QString flag = args.takeFirst();
        // Every flag takes a value, so a flag left last with nothing after it is a usage error.
        if (args.isEmpty()) return usage();
        if (flag == QLatin1String("--scale")) {
            bool ok = false;
            scale = args.takeFirst().toDouble(&ok);
            // The scale must parse and lie in (0, 4]. For example, "0" or "5" is rejected.
            if (!ok || scale <= 0 || scale > 4) return usage();
        } else if (flag == QLatin1String("--only")) {
            only = args.takeFirst();
        } else if (flag == QLatin1String("--font-size")) {
            bool ok = false;
            const double points = args.takeFirst().toDouble(&ok);
            if (!ok || points < velmo::core::kMinFontSize || points > velmo::core::kMaxFontSize)
                return usage();
            // When --font-size is repeated, the last one wins.
            fontSizes = {points};
        } else {
            return usage();
        }
    }
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "velmo_screenshots: cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    const auto root = environment.root();
    // The data folder and settings file live under the GuiEnvironment's root. The vault callback
    // always yields the fixed string "screenshots".
    velmo::app::AppEnvironment env(
        velmo::core::PersistenceService(root / "data" / "VelmoRouter"),
        [] { return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("screenshots"); },
        QString::fromStdString((root / "config" / "VelmoRouter.conf").string()));
    // The Theme must stay alive through the render loop, because changes to the appearance store
    // reach the widgets through it.
    velmo::ui::Theme theme(&env.appearance(), std::make_unique<NoDesktop>());
    velmo::screenshots::SceneContext context{env, velmo::ui::ScreenContext::from(env, [] {})};

    int written = 0;
    // Scene by scene, as Scenes.cpp orders them (later scenes start the server).
    for (const auto& scene : velmo::screenshots::scenes()) {
        if (!only.isEmpty() && scene.name != only) continue;
        for (const double points : fontSizes) {
            env.appearance().setFontSize(points);
            // For example, at 16 pt the suffix is "-16pt", so files are named
            // <name>-16pt-light.png. The default size gets no suffix.
            const QString suffix =
                points == velmo::core::kDefaultFontSize ? QString() : QStringLiteral("-%1pt").arg(points);
            for (const auto mode : {velmo::core::ThemeMode::light, velmo::core::ThemeMode::dark}) {
                env.appearance().setThemeMode(mode);
                // The widget is built after the mode is set, so it starts in that appearance. The
                // unique_ptr deletes it when each shot ends.
                std::unique_ptr<QWidget> widget(scene.build(context));
                // Keeps show() from putting a window on screen, while layout and polish still run.
                widget->setAttribute(Qt::WA_DontShowOnScreen);
                widget->resize(scene.size);
                widget->show();
                // Five rounds of events let layouts and queued updates settle before painting.
                for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
                // Pixels are the logical size times the scale. For example, an 800×600 widget at
                // 2.0 gives a 1600×1200 image. Setting the device pixel ratio lets render() keep
                // painting in logical coordinates.
                QImage image((QSizeF(widget->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(scale);
                // Fills the image with transparency, so parts the widget does not paint come out
                // transparent.
                image.fill(Qt::transparent);
                widget->render(&image);
                const QString file = QDir(outDir).filePath(scene.name + suffix +
                                                           (mode == velmo::core::ThemeMode::light
                                                                ? QStringLiteral("-light.png")
                                                                : QStringLiteral("-dark.png")));
                // The first file that cannot be saved stops the run with status 1. Files already
                // written stay.
                if (!image.save(file)) {
                    std::fprintf(stderr, "velmo_screenshots: cannot write %s\n", qPrintable(file));
                    return 1;
                }
                // Each written path goes to stdout, one per line.
                std::printf("%s\n", qPrintable(file));
                ++written;
            }
        }
    }
    // Nothing was written, for example because --only named no scene.
    if (written == 0) {
        std::fprintf(stderr, "velmo_screenshots: no scene named %s\n", qPrintable(only));
        return 1;
    }
    return 0;
}
