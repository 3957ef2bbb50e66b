#include "ui/shell/ScreenFactory.h"

#include "ui/components/EmptyState.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/docs/DocsView.h"
#include "ui/keys/KeysView.h"
#include "ui/models/ModelsView.h"
#include "ui/playground/PlaygroundView.h"
#include "ui/requests/RequestsView.h"

#include <QString>
#include <QWidget>

namespace velmo::ui {

namespace {

// Stands in for a section whose screen does not exist yet: its symbol and title, centred.
QWidget* placeholder(app::AppSection section, QWidget* parent) {
    return new EmptyState(QString::fromUtf8(app::systemImage(section)),
                          QString::fromUtf8(app::rawValue(section)), QString(), parent);
}

}  // namespace

// One line per section: a screen replaces its placeholder line here when it lands.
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
            return new DocsView(context.server, context.settings, parent);
    }
    return placeholder(app::AppSection::dashboard, parent);
}

}  // namespace velmo::ui
