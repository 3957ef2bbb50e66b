#pragma once

#include "ui/screenshots/Scenes.h"

class QWidget;

namespace velmo::screenshots {

// The Playground in its main states, talking to the application's own server (started on a free
// loopback port on first use) in front of a scripted upstream that lives for the rest of the run.
enum class PlaygroundShot { idle, streamed, whole, error };

QWidget* makePlaygroundScene(SceneContext& context, PlaygroundShot shot);

}  // namespace velmo::screenshots
