#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmo::ui {

// The one way the application's own views open the Settings window: it opens the window, or brings
// the open one to the front; there is never a second one. Main thread only.
class SettingsOpener final {
public:
    SettingsOpener() = delete;

    // Opens (or raises and activates) the Settings window.
    static void open();

    // How the window is made when none is open; the window is deleted when closed. Until the
    // application installs the real one, a placeholder window titled "Settings" is made.
    using Factory = std::function<QWidget*()>;
    static void setFactory(Factory factory);

    // The open Settings window, if any.
    static QWidget* window();
};

}  // namespace velmo::ui
