#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace velmo::app {
class AppSettings;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class CapabilityBadge;
class CopyButton;

// The header card of the Docs screen: the brand glyph and title, a one-paragraph introduction, and
// the local base URL built from the port setting with a copy button, plus a "SERVER STOPPED" badge
// while the server is not running. The URL follows the port setting (every write of it goes through
// AppSettings, whose change signal the card listens to), so it shows the next start's port even
// while a server runs on another.
class DocsHero final : public QWidget {
public:
    DocsHero(app::ServerController& server, app::AppSettings& settings, QWidget* parent = nullptr);

    static constexpr const char* kTitle = "API Reference";
    static constexpr const char* kIntroduction =
        "One OpenAI-compatible endpoint for every provider. Point any SDK at your local base URL \u2014 "
        "this reference is generated from the same source of truth the server implements.";
    static constexpr const char* kStoppedBadge = "SERVER STOPPED";

    // "http://localhost:" + the port setting + "/v1".
    QString baseURL() const;
    QString shownURL() const;
    bool showsStoppedBadge() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    app::ServerController& m_server;
    QLabel* m_url;
    CopyButton* m_copy;
    CapabilityBadge* m_badge;
};

}  // namespace velmo::ui
