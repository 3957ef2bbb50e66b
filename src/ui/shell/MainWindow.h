#pragma once

#include "app/AppSection.h"
#include "ui/ScreenContext.h"
#include "ui/shell/AppCommands.h"

#include <QMainWindow>
#include <QPointer>

namespace velmo::ui {

class CommandPalette;
class Navigator;

// The main window: the sidebar, a divider and the selected section's screen, with the command
// palette over both on Ctrl+K. The selected section is the "selectedSection" setting: the sidebar,
// the Go menu and the palette write it, and the window shows the section it names (the Dashboard
// for any value that is not exactly a section's title, which is then left as it is). Each change
// of section builds the new screen afresh and discards the old one with its state. The sidebar,
// the shown screen and the open palette carry the object names "navigator", "screen" and
// "commandPalette" (a screen or palette on its way out is hidden at once, deleted later).
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1020;
    static constexpr int kMinimumHeight = 660;
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 820;
    static constexpr int kPaletteTop = 90;

    // `context` names the shared objects (they outlive the window); `hooks` are the menu commands'
    // copy, Settings and quit actions.
    MainWindow(ScreenContext context, AppCommands::Hooks hooks, QWidget* parent = nullptr);
    ~MainWindow() override;

    app::AppSection section() const { return m_section; }
    AppCommands& commands() const { return *m_commands; }

    bool paletteShown() const;
    void togglePalette();

signals:
    // The window came on screen (the application's auto-start rule runs then).
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStoredSection();
    // Keyboard focus to the shown screen (or the field inside it that the screen chose).
    void focusScreen();
    void openPalette();
    void closePalette();
    void placePalette();

    ScreenContext m_context;
    AppCommands::Hooks m_hooks;
    QWidget* m_content = nullptr;
    Navigator* m_navigator = nullptr;
    QWidget* m_detail = nullptr;
    QWidget* m_screen = nullptr;
    app::AppSection m_section = app::AppSection::dashboard;
    AppCommands* m_commands = nullptr;
    QPointer<CommandPalette> m_palette;
    QPointer<QWidget> m_transition;  // the palette's entrance or exit while it plays
};

}  // namespace velmo::ui
