/*
 * Keeps at most one Settings window. A function-local factory makes it when none is open, and a
 * guarded pointer turns null once the window is deleted on close, so the next open() makes a new
 * one.
 */
#include "ui/SettingsOpener.h"

#include "ui/components/EmptyState.h"

#include <QVBoxLayout>

namespace velmo::ui {

namespace {

QWidget* placeholderWindow() {
    auto* window = new QWidget();
    window->setWindowTitle(QStringLiteral("Settings"));
    window->resize(720, 540);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(
        new EmptyState(QStringLiteral("gearshape"), QStringLiteral("Settings"), QString(), window));
    return window;
}

SettingsOpener::Factory& factory() {
    static SettingsOpener::Factory current = placeholderWindow;
    return current;
}

QPointer<QWidget>& current() {
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

void SettingsOpener::setFactory(Factory f) {
    // An empty factory falls back to the placeholder, so open() never calls an empty function.
    factory() = f ? std::move(f) : Factory(placeholderWindow);
}

QWidget* SettingsOpener::window() {
    return current().data();
}

void SettingsOpener::open() {
    QPointer<QWidget>& window = current();
    if (!window) {
        window = factory()();
        // A factory returning null leaves nothing open.
        if (!window) return;
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace velmo::ui
