#pragma once

#include "app/WaitingChanges.h"
#include "ui/components/Sheet.h"

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace velmo::ui {

class ProgressSpinner;
class SymbolView;
class TokenLabel;

// What Quit shows while changes still wait for a busy data folder: the folder, and per store what
// waits, then how its wait ended (saved, or the store's sentence for a save that failed). It never
// waits on the main thread: the stores' own retries save the changes, and the window follows them.
//
// Once nothing waits it is accepted at once when everything was saved; when a save failed it says
// so and its button becomes "Quit". "Quit Without Saving" forgets what still waits (the files keep
// what they hold) and accepts; the text above it names what that loses. Escape and the window's
// close button change nothing: only saving or that choice end the wait. The window itself holds the
// focus when it opens, so Return presses nothing by accident; Tab reaches the button. Main thread
// only; `changes` must outlive the window.
class WaitingChangesWindow final : public Sheet {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;

    explicit WaitingChangesWindow(app::WaitingChanges& changes, QWidget* parent = nullptr);
    ~WaitingChangesWindow() override;

    // Whether it was accepted: everything was saved, or the user chose to quit.
    bool ended() const { return m_done; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        app::WaitingChanges::Entry entry;
        ProgressSpinner* spinner;
        SymbolView* symbol;  // once the wait ended: saved or failed
        TokenLabel* text;
    };

    // Brings the rows, the texts and the button up to date with the stores.
    void sync();
    void quitWithoutSaving();

    app::WaitingChanges& m_changes;
    std::vector<Row> m_rows;
    TokenLabel* m_title;
    TokenLabel* m_description;
    TokenLabel* m_loses;
    QPushButton* m_quit;
    bool m_done = false;
};

}  // namespace velmo::ui
