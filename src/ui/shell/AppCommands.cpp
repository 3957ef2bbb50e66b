/*
 * Fills the main window's menu bar with File, Edit, Server and Go menus; the object is a child of
 * the window. Items that reach beyond the menus (copy to clipboard, open settings, quit) call the
 * Hooks, each checked first, so an empty hook leaves its item inert. The Server item's text
 * follows the controller's stateChanged signal through updateToggle, and each Go item writes its
 * section's title to AppSettings. Edit items look up the focused widget when triggered and call
 * its slot by name.
 */
#include "ui/shell/AppCommands.h"

#include "app/AppSettings.h"
#include "app/EndpointText.h"
#include "app/ServerController.h"
#include "ui/shell/ShellTexts.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <functional>

namespace velmo::ui {

namespace {

// A text-editing command of the focused widget (a line edit, text edit, ...), or `otherwise` with
// the focused widget when it has no such slot. Its shortcut is only shown, not taken: the focused
// widget handles its own keys, and no screen's shortcut of the same keys becomes ambiguous.
void addEditCommand(QMenu& menu, const QString& title, QKeySequence::StandardKey key, const char* slot,
                    std::function<void(QWidget&)> otherwise = {}) {
    // NativeText renders the keys in the platform's notation; it is empty when the platform has no
    // binding, and then only the title is shown.
    const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
    // The text after the tab is shown as the item's shortcut, but no shortcut is set on the
    // action, so the key press still reaches the focused widget.
    QAction* action = menu.addAction(keys.isEmpty() ? title : title + QLatin1Char('\t') + keys);
    // Parented to the menu, so the connection ends when the menu is destroyed.
    QObject::connect(action, &QAction::triggered, &menu, [slot, otherwise] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return;
        // The slot is looked up by its signature, e.g. "copy()", and invoked by its bare name:
        // chopped(2) drops "()" to give "copy".
        if (focus->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(slot)) >= 0)
            QMetaObject::invokeMethod(focus, QByteArray(slot).chopped(2).constData());
        else if (otherwise)
            otherwise(*focus);
    });
}

}  // namespace

AppCommands::AppCommands(QMainWindow& window, app::ServerController& server, app::AppSettings& settings,
                         Hooks hooks)
    : QObject(&window), m_server(server), m_settings(settings), m_hooks(std::move(hooks)) {
    QMenuBar* bar = window.menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* settingsItem = file->addAction(QStringLiteral("Settings\u2026"));
    settingsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The Preferences and Quit roles let platforms such as macOS move these items into the
    // application menu.
    settingsItem->setMenuRole(QAction::PreferencesRole);
    connect(settingsItem, &QAction::triggered, this, [this] {
        if (m_hooks.openSettings) m_hooks.openSettings();
    });
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence(QKeySequence::Close));
    // Closes the main window directly, without a hook.
    connect(close, &QAction::triggered, &window, &QWidget::close);
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(QKeySequence::Quit));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit) m_hooks.quit();
    });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    addEditCommand(*edit, QStringLiteral("Undo"), QKeySequence::Undo, "undo()");
    addEditCommand(*edit, QStringLiteral("Redo"), QKeySequence::Redo, "redo()");
    edit->addSeparator();
    addEditCommand(*edit, QStringLiteral("Cut"), QKeySequence::Cut, "cut()");
    // A label has no copy slot: the text selected in it is copied here.
    addEditCommand(*edit, QStringLiteral("Copy"), QKeySequence::Copy, "copy()", [this](QWidget& focus) {
        // qobject_cast yields null for any widget that is not a label; nothing is copied unless
        // text is selected and the copy hook is set.
        const auto* label = qobject_cast<const QLabel*>(&focus);
        if (label && label->hasSelectedText() && m_hooks.copy) m_hooks.copy(label->selectedText());
    });
    addEditCommand(*edit, QStringLiteral("Paste"), QKeySequence::Paste, "paste()");
    addEditCommand(*edit, QStringLiteral("Select All"), QKeySequence::SelectAll, "selectAll()");
    edit->addSeparator();
    m_copyEndpoint = edit->addAction(QStringLiteral("Copy Endpoint URL"));
    m_copyEndpoint->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    connect(m_copyEndpoint, &QAction::triggered, this, [this] {
        // The endpoint as the screens show it when the item is chosen.
        if (m_hooks.copy) m_hooks.copy(app::endpointText(m_server.endpointPort()));
    });

    m_serverMenu = bar->addMenu(QStringLiteral("&Server"));
    m_toggle = m_serverMenu->addAction(QString());
    m_toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The controller decides whether the toggle starts or stops the server.
    connect(m_toggle, &QAction::triggered, this, [this] { m_server.toggle(); });
    connect(&m_server, &app::ServerController::stateChanged, this, &AppCommands::updateToggle);
    // Sets the text for the current state before any stateChanged arrives.
    updateToggle();

    m_goMenu = bar->addMenu(QStringLiteral("&Go"));
    int digit = 1;
    for (app::AppSection section : app::kAllAppSections) {
        // The section's raw value is both the menu title and the value written to
        // "selectedSection".
        const QString title = QString::fromUtf8(app::rawValue(section));
        QAction* go = m_goMenu->addAction(title);
        // Key_0 plus the running digit: the first section gets Ctrl+1, the sixth Ctrl+6.
        go->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + digit++)));
        connect(go, &QAction::triggered, this, [this, title] { m_settings.setSelectedSection(title); });
        // Indexed by the section's enum value, which is how goTo reads it back.
        m_goTo[static_cast<std::size_t>(section)] = go;
    }
}

void AppCommands::updateToggle() {
    m_toggle->setText(serverToggleTitle(m_server.state()));
}

}  // namespace velmo::ui
