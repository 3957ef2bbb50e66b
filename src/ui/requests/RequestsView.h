#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class EmptyState;
class RequestDetailPane;
class RequestFilterModel;
class RequestLogModel;
class RequestRowDelegate;
class TokenLabel;

// The Requests screen: the gateway's live request log, newest first, narrowed by provider, errors
// only and model text; pause, clear and export; and the detail pane of the selected entry beside
// the list. Every half second (the first tick half a second after it is shown) it asks the log for
// what changed since its copy: an unchanged log costs one locked comparison, new entries are added
// as rows without rebuilding the list.
class RequestsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshPeriod{500};
    static constexpr int kListMinimumWidth = 460;

    // Picks the file an export is written to; an empty result cancels the export.
    using FileChooser = std::function<QString(QWidget* parent)>;

    // `server` and `settings` must outlive the screen.
    RequestsView(app::ServerController& server, app::AppSettings& settings, QWidget* parent = nullptr);
    ~RequestsView() override;

    // The action of each tick: nothing while paused, else the log's changes since the copy.
    void refreshLog();
    // Empties the gateway's log and the copy, and clears the selection (also while paused).
    void clearLog();
    // Writes the whole log's metadata to the file the chooser picks, replacing it atomically. A
    // failed write is shown under the toolbar until the next export.
    void exportLog();
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Selects the entry with `id` ("" for none), or clears the selection when it is selected.
    void toggleSelection(const std::string& id);
    const std::string& selectedID() const { return m_selectedID; }

    RequestLogModel& logModel() const { return *m_model; }
    RequestFilterModel& filterModel() const { return *m_filter; }
    const QTimer& refreshTimer() const { return m_refresh; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeToolbar();
    void updateContent();
    void updateDetail();
    // Gives the detail pane the width the user set by moving the divider, else its default: two
    // fifths of the split, less where the list needs the room to show a model id of
    // RequestRowDelegate::kModelWholeLength characters whole beside its badges, down to the
    // pane's minimum (RequestDetailPane::minimumSizeHint()).
    void sizeDetailPane();

    app::ServerController& m_server;
    app::AppSettings& m_settings;
    RequestLogModel* m_model;
    RequestFilterModel* m_filter;
    RequestRowDelegate* m_delegate;
    QTimer m_refresh;
    bool m_paused = false;
    std::string m_selectedID;
    FileChooser m_chooseFile;

    QCheckBox* m_errorsOnly = nullptr;
    QComboBox* m_provider = nullptr;
    QLineEdit* m_filterField = nullptr;
    QToolButton* m_pause = nullptr;
    QToolButton* m_clear = nullptr;
    QToolButton* m_export = nullptr;
    TokenLabel* m_exportError = nullptr;
    QStackedWidget* m_stack;
    QVBoxLayout* m_emptyHolder;
    EmptyState* m_empty = nullptr;
    QSplitter* m_split;
    QListView* m_list;
    RequestDetailPane* m_detail = nullptr;
    // The width the user gave the detail pane by moving the divider; 0 until then. It holds for every
    // pane opened later, across window sizes and text sizes (as far as the list's minimum allows).
    int m_paneWidth = 0;
};

}  // namespace velmo::ui
