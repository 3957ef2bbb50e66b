#pragma once

#include <QAbstractListModel>
#include <QString>

#include <functional>
#include <vector>

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

// One command of the palette.
struct PaletteAction {
    QString id;           // stable identity, also the row's
    QString title;        // shown and searched
    QString subtitle;     // shown at the row's right end; empty for none
    QString systemImage;  // symbol at the row's left
    std::function<void()> run;
};

// What the command palette offers and how its query and highlight behave, without any widget:
// the fixed commands (start or stop the server, copy the endpoint URL, go to each section), one
// "copy model id" command per catalog model, the title filter and the keyboard highlight. As a
// list model it holds the rows shown for the query: the title under Qt::DisplayRole and
// Qt::AccessibleTextRole, the subtitle under Qt::AccessibleDescriptionRole, and the roles below.
// The rows follow the server's state and the settings as they change. Main thread only.
class CommandPaletteModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 9;

    enum Role {
        kSubtitleRole = Qt::UserRole + 1,  // QString
        kSymbolRole,                       // QString, a system symbol name
        kModelRole,                        // bool: a "copy model id" row (its title is an id)
        kHighlightedRole,                  // bool
    };

    // The commands act on `server` (toggle), `settings` (the port of the endpoint URL, the selected
    // section) and put text on the clipboard with `copy`. All must outlive the model.
    CommandPaletteModel(app::ServerController& server, const core::ModelCatalog& catalog,
                        app::AppSettings& settings, std::function<void(const QString&)> copy,
                        QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Every command, in order, rebuilt from the current server state and settings at each call.
    std::vector<PaletteAction> actions() const;
    // The first kMaxRows of `actions` whose title contains `query` (trimmed of spaces and tabs at
    // both ends) ignoring letter case; all of them (cut likewise) for an empty query.
    static std::vector<PaletteAction> filter(std::vector<PaletteAction> actions, const QString& query);
    // The rows shown for the current query.
    const std::vector<PaletteAction>& rows() const { return m_rows; }

    const QString& query() const { return m_query; }
    // A new query always highlights the first row.
    void setQuery(const QString& query);
    // Takes the server's state and the settings again (the commands' titles and subtitles).
    void refresh();

    // The highlighted row's index into rows(); -1 when none (after moving down on an empty list).
    int highlighted() const { return m_highlighted; }
    void moveDown();
    void moveUp();
    // The pointer entered row `row`.
    void hover(int row);

    // Runs the highlighted row's command. True when a command ran (the palette then closes);
    // false when no row is highlighted, and the palette stays open.
    bool runHighlighted();
    // Runs row `row`'s command (a click); false when there is no such row.
    bool run(int row);

signals:
    void highlightedChanged(int row);

private:
    void setHighlighted(int row);

    app::ServerController& m_server;
    const core::ModelCatalog& m_catalog;
    app::AppSettings& m_settings;
    std::function<void(const QString&)> m_copy;
    QString m_query;
    std::vector<PaletteAction> m_rows;
    int m_highlighted = 0;
};

}  // namespace velmo::ui
