/*
 * Builds the Settings window as a tab widget of six named panes, then fixes its size from the text
 * scale and wires Ctrl+W, the platform's Close keys and Escape to close it, but only when the view
 * is a top-level window. fitToText runs once after every tab is added, so the tab bar's size hint
 * counts all six titles, and again on each font change. An accessibility factory, installed by the
 * first construction in the process, presents a top-level view as a window.
 */
#include "ui/settings/SettingsView.h"

#include "app/AppearanceStore.h"
#include "app/LoginItem.h"
#include "app/RouterConfigStore.h"
#include "ui/ScreenContext.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/settings/AdvancedSettings.h"
#include "ui/settings/AppearanceSettings.h"
#include "ui/settings/LoggingSettings.h"
#include "ui/settings/ServerSettings.h"
#include "ui/settings/ShortcutsSettings.h"
#include "ui/settings/UsageSettings.h"
#include "ui/theme/VelmoFont.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTabBar>

#include <algorithm>
#include <cmath>

namespace velmo::ui {

namespace {

// The view is a window of its own: read as one, under its title.
QAccessibleInterface* settingsWindowFactory(const QString& className, QObject* object) {
    // The factory is consulted for every accessible class; returning null for anything else leaves
    // those objects to other factories or the default interface.
    if (className != QLatin1String(SettingsView::staticMetaObject.className())) return nullptr;
    auto* view = static_cast<QWidget*>(object);
    // A view embedded in another window keeps the default tab-widget interface.
    if (!view->isWindow()) return nullptr;
    return new QAccessibleWidget(view, QAccessible::Window);
}

}  // namespace

// Delegates with a default-constructed login item.
SettingsView::SettingsView(const ScreenContext& context, QWidget* parent)
    : SettingsView(context, app::LoginItem(), parent) {}

SettingsView::SettingsView(const ScreenContext& context, const app::LoginItem& loginItem, QWidget* parent)
    : QTabWidget(parent) {
    // A function-local static is initialised once, so the factory is installed a single time
    // however many views are built.
    static const bool installed = (QAccessible::installFactory(settingsWindowFactory), true);
    (void)installed;
    setWindowTitle(QStringLiteral("Settings"));
    setDocumentMode(true);
    setUsesScrollButtons(false);

    auto* server = new ServerSettings(context.server, context.settings, loginItem, this);
    server->setObjectName(QStringLiteral("serverPane"));
    auto* logging = new LoggingSettings(context.settings, this);
    logging->setObjectName(QStringLiteral("loggingPane"));
    auto* usage = new UsageSettings(context.server, context.catalog, this);
    usage->setObjectName(QStringLiteral("usagePane"));
    auto* appearance = new AppearanceSettings(context.appearance, this);
    appearance->setObjectName(QStringLiteral("appearancePane"));
    auto* shortcuts = new ShortcutsSettings(this);
    shortcuts->setObjectName(QStringLiteral("shortcutsPane"));
    auto* advanced =
        new AdvancedSettings(context.routerConfig, context.routerConfig.persistence().rootDirectory(), this);
    advanced->setObjectName(QStringLiteral("advancedPane"));

    addTab(server, systemSymbolIcon(QStringLiteral("server.rack")), QStringLiteral("Server"));
    addTab(logging, systemSymbolIcon(QStringLiteral("doc.text")), QStringLiteral("Logging"));
    // "&&" shows a single ampersand in the tab title; a lone "&" would mark the next letter as a
    // mnemonic.
    addTab(usage, systemSymbolIcon(QStringLiteral("dollarsign.circle")), QStringLiteral("Usage && Pricing"));
    addTab(appearance, systemSymbolIcon(QStringLiteral("paintpalette")), QStringLiteral("Appearance"));
    addTab(shortcuts, systemSymbolIcon(QStringLiteral("keyboard")), QStringLiteral("Shortcuts"));
    addTab(advanced, systemSymbolIcon(QStringLiteral("gearshape.2")), QStringLiteral("Advanced"));
    // Runs after the tabs exist, so the tab bar's size hint already holds every title.
    fitToText();

    // A secondary window closes with Ctrl+W, and with Escape (keyPressEvent), as a dialog does.
    auto* closeWindow = new QAction(QStringLiteral("Close"), this);
    QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    // Adds the platform's Close bindings to Ctrl+W, skipping any that are already in the list.
    for (const QKeySequence& platform : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(platform)) keys << platform;  // Ctrl+F4 where the platform has it
    closeWindow->setShortcuts(keys);
    // WindowShortcut lets the keys fire wherever the focus is inside this window.
    closeWindow->setShortcutContext(Qt::WindowShortcut);
    connect(closeWindow, &QAction::triggered, this, [this] {
        // When the view is embedded rather than a window of its own, the shortcut does nothing.
        if (isWindow()) close();
    });
    addAction(closeWindow);
}

void SettingsView::fitToText() {
    // The scale is floored at 1, so a smaller text size never shrinks the window below 720 by 540;
    // at scale 1.25 it is 900 by 675, and wider still if the tab bar's hint exceeds 900.
    const double scale = std::max(1.0, VelmoFont::scale());
    const int width = std::max(static_cast<int>(std::lround(kWidth * scale)), tabBar()->sizeHint().width());
    setFixedSize(width, static_cast<int>(std::lround(kHeight * scale)));
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
    // Escape reaches the window only when no control took it: a picker's open list closes first
    // and alone (a window shortcut would take Escape from the list and close the window).
    if (isWindow() && event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    // Every other key goes to the tab widget as usual.
    QTabWidget::keyPressEvent(event);
}

void SettingsView::changeEvent(QEvent* event) {
    QTabWidget::changeEvent(event);
    // The base handles the change first; only a font change refits the size.
    if (event->type() == QEvent::FontChange) fitToText();
}

}  // namespace velmo::ui
