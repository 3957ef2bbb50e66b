/*
 * Builds a screen's context from the application environment's accessors, passing each shared
 * object by reference and moving the caller's Settings opener in.
 */
#include "ui/ScreenContext.h"

#include "app/AppEnvironment.h"

#include <utility>

namespace velmo::ui {

ScreenContext ScreenContext::from(app::AppEnvironment& environment, std::function<void()> openSettings) {
    return ScreenContext{environment.server(),   environment.catalog(),   environment.appearance(),
                         environment.vault(),    environment.localKeys(), environment.routerConfig(),
                         environment.settings(), std::move(openSettings)};
}

}  // namespace velmo::ui
