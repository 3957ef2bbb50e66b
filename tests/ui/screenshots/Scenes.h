#pragma once

#include "ui/ScreenContext.h"

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace velmo::app {
class AppEnvironment;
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

// Every scene, in the order rendered (Scenes.cpp: one line per window or screen).
const std::vector<Scene>& scenes();

}  // namespace velmo::screenshots
