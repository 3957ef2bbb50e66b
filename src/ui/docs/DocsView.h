#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;
class QStackedLayout;

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class EmptyState;

// The Docs screen: the API reference shipped with the application, drawn as one scrolling page
// under a header card with the local base URL, or an empty state when the document cannot be read.
//
// Each time the screen is shown it reads the document again: first the copy compiled into the
// program, then "docs/API.md" under the current working directory; text that is not valid UTF-8
// counts as unreadable. The page follows a change of appearance without being built again.
class DocsView final : public QWidget {
public:
    // Where the document is looked for, in order.
    struct Sources {
        QString resource = QStringLiteral(":/docs/API.md");
        QString workingDirectoryFile = QStringLiteral("docs/API.md");
    };

    static constexpr const char* kUnavailableTitle = "API reference unavailable";
    static constexpr const char* kUnavailableMessage = "docs/API.md was not found in the app bundle.";

    DocsView(app::ServerController& server, app::AppSettings& settings, QWidget* parent = nullptr);
    DocsView(app::ServerController& server, app::AppSettings& settings, Sources sources,
             QWidget* parent = nullptr);

    // Reads the document again and redraws the screen.
    void load();

    const std::optional<QString>& markdown() const { return m_markdown; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    // The window colour of the screen and the page, for the current appearance.
    void applyBackground();

    app::ServerController& m_server;
    app::AppSettings& m_settings;
    Sources m_sources;
    std::optional<QString> m_markdown;
    QStackedLayout* m_stack;
    EmptyState* m_empty = nullptr;
    QScrollArea* m_scroll;
};

}  // namespace velmo::ui
