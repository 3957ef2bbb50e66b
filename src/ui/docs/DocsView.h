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

class DocsPageCache;
class EmptyState;
class MarkdownText;

// The Docs screen: the API reference shipped with the application, drawn as one scrolling page
// under a header card with the local base URL, or an empty state when the document cannot be read.
//
// Each time the screen is shown it reads the document again: first the copy compiled into the
// program, then "docs/API.md" under the current working directory; text that is not valid UTF-8
// counts as unreadable. The page is built again only when the text has changed, and follows a
// change of appearance without being built again. With a DocsPageCache, the screen leaves its
// document there when it goes and takes it back on a later visit that reads the same text.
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
    // `pages`, when given, must outlive the screen.
    DocsView(app::ServerController& server, app::AppSettings& settings, Sources sources, DocsPageCache* pages,
             QWidget* parent = nullptr);
    ~DocsView() override;

    // Reads the document again; redraws the screen when what it read differs from what it shows.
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
    DocsPageCache* m_pages;
    std::optional<QString> m_markdown;
    QStackedLayout* m_stack;
    EmptyState* m_empty = nullptr;
    QScrollArea* m_scroll;
    MarkdownText* m_document = nullptr;  // on the page while the text is shown
};

}  // namespace velmo::ui
