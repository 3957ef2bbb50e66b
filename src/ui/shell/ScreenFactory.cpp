/*
 * Maps each sidebar section to a newly built screen widget, handing each one only the services it
 * uses from the shared context. Each case returns at once, so the switch covers every section
 * without a default, and control reaches the code after it only for a value outside the
 * enumeration.
 */
#include "ui/shell/ScreenFactory.h"

#include "ui/dashboard/DashboardView.h"
#include "ui/docs/DocsView.h"
#include "ui/keys/KeysView.h"
#include "ui/models/ModelsView.h"
#include "ui/playground/PlaygroundView.h"
#include "ui/requests/RequestsView.h"

#include <QString>
#include <QWidget>

namespace velmo::ui {

QWidget* makeScreen(app::AppSection section, const ScreenContext& context, QWidget* parent) {
    switch (section) {
        case app::AppSection::dashboard:
            return new DashboardView(context.server, context.vault, context.localKeys, context.settings,
                                     parent);
        case app::AppSection::models:
            return new ModelsView(context.catalog, context.routerConfig, context.server, parent);
        case app::AppSection::requests:
            return new RequestsView(context.server, context.settings, parent);
        case app::AppSection::keys:
            return new KeysView(context.vault, context.catalog, context.localKeys, parent);
        case app::AppSection::playground:
            return new PlaygroundView(context.server, context.catalog, parent);
        case app::AppSection::docs:
            // The third argument is passed as {}, the default-constructed value of its type; the
            // pages come from the context.
            return new DocsView(context.server, context.settings, {}, context.docsPages, parent);
    }
    // A value outside the enumeration shows the Dashboard, as an unknown stored section does.
    return makeScreen(app::AppSection::dashboard, context, parent);
}

}  // namespace velmo::ui
