#include "ui/shell/ScreenFactory.h"

#include "ui/docs/DocsView.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace velmo::ui {

namespace {

// Stands in for a section whose screen does not exist yet: the section's title, centred.
QWidget* placeholder(app::AppSection section, QWidget* parent) {
    auto* screen = new QWidget(parent);
    auto* layout = new QVBoxLayout(screen);
    auto* title = new QLabel(QString::fromUtf8(app::rawValue(section).data(),
                                               static_cast<qsizetype>(app::rawValue(section).size())),
                             screen);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    return screen;
}

}  // namespace

// One line per section: a screen replaces its placeholder line here when it lands.
QWidget* makeScreen(app::AppSection section, const ScreenContext& context, QWidget* parent) {
    switch (section) {
        case app::AppSection::dashboard:
            return placeholder(section, parent);
        case app::AppSection::models:
            return placeholder(section, parent);
        case app::AppSection::requests:
            return placeholder(section, parent);
        case app::AppSection::keys:
            return placeholder(section, parent);
        case app::AppSection::playground:
            return placeholder(section, parent);
        case app::AppSection::docs:
            return new DocsView(context.server, context.settings, parent);
    }
    return placeholder(app::AppSection::dashboard, parent);
}

}  // namespace velmo::ui
