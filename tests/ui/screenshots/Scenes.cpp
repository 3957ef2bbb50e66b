#include "ui/screenshots/Scenes.h"

#include "ui/screenshots/Gallery.h"

namespace velmo::screenshots {

// Add a window or screen here, one line each: {"file-stem", {width, height}, builder}.
const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all{
        {QStringLiteral("gallery-tokens"), {1040, 1020}, [](SceneContext&) { return makeTokenGallery(); }},
        {QStringLiteral("gallery-components"),
         {1040, 900},
         [](SceneContext&) { return makeComponentGallery(); }},
        {QStringLiteral("gallery-symbols"), {1180, 960}, [](SceneContext&) { return makeSymbolGallery(); }},
    };
    return all;
}

}  // namespace velmo::screenshots
