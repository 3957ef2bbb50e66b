#pragma once

#include "ui/ScreenContext.h"

#include <QSize>
#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace velmo::app {
class AppEnvironment;
}

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::screenshots {

// What a scene may use: the application's shared objects over a private data folder and settings
// file (fresh for the run), and the same objects as a screen of the main window gets them.
struct SceneContext {
    app::AppEnvironment& env;
    ui::ScreenContext screen;
};

// One window or screen to render: `name` (file name stem), the logical size of the shot, and how
// to build the widget (the tool owns and deletes it). Each scene is rendered in the light and the
// dark appearance.
struct Scene {
    QString name;
    QSize size;
    std::function<QWidget*(SceneContext&)> build;
};

// The `count` longest namespaced ids of `catalog`, longest first: what scenes choose or list to
// show that the longest ids fit.
std::vector<std::string> longestIDs(const core::ModelCatalog& catalog, std::size_t count);

// Every scene, in the order rendered (Scenes.cpp: one line per window or screen).
const std::vector<Scene>& scenes();

}  // namespace velmo::screenshots
