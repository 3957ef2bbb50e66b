#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace velmo::app {

// The user's stored preferences ("user defaults"): one QSettings store under the organisation and
// application "VelmoRouter", with a typed getter and setter per key. Every read and write of these
// keys in the application goes through one instance of this class, so its `changed` signal reaches
// every reader.
//
// A key that was never written reads as its default and stays absent from the file: defaults are
// never written on their own. Main thread only.
class AppSettings final : public QObject {
    Q_OBJECT
public:
    // Keys, exactly as stored.
    static constexpr const char* kServerPort = "serverPort";
    static constexpr const char* kBindLAN = "bindLAN";
    static constexpr const char* kAutoStartServer = "autoStartServer";
    static constexpr const char* kKeepServingWhenClosed = "keepServingWhenClosed";
    static constexpr const char* kMenuBarExtraEnabled = "menuBarExtraEnabled";
    static constexpr const char* kSelectedSection = "selectedSection";
    static constexpr const char* kLogBodiesRevealed = "logBodiesRevealed";

    // The preferences, as `changed` names them.
    enum class Key : std::uint8_t {
        serverPort,
        bindLAN,
        autoStartServer,
        keepServingWhenClosed,
        menuBarExtraEnabled,
        selectedSection,
        logBodiesRevealed,
    };
    Q_ENUM(Key)
    // The name `key` is stored under (one of the constants above).
    static const char* storedName(Key key);

    static constexpr std::int64_t kDefaultServerPort = 8787;
    static constexpr const char* kDefaultSelectedSection = "Dashboard";

    // The user's own store (QSettings "VelmoRouter"/"VelmoRouter", under $XDG_CONFIG_HOME).
    explicit AppSettings(QObject* parent = nullptr);
    // A store in the INI file `path` (tests, tools).
    explicit AppSettings(const QString& path, QObject* parent = nullptr);
    ~AppSettings() override;

    // Port of the next server start. Default 8787. A stored value that is not an integer reads as
    // the default.
    std::int64_t serverPort() const;
    void setServerPort(std::int64_t port);

    // Listen on every interface (true) or on the loopback address only. Default off.
    bool bindLAN() const;
    void setBindLAN(bool on);

    // Start the server when the main window's content is shown. Default off.
    bool autoStartServer() const;
    void setAutoStartServer(bool on);

    // Keep the process (and the server) alive when the last window closes. Default on.
    bool keepServingWhenClosed() const;
    void setKeepServingWhenClosed(bool on);

    // Show the tray icon. Default on.
    bool menuBarExtraEnabled() const;
    void setMenuBarExtraEnabled(bool on);

    // Title of the main window's section, kept as written (an unknown title shows the Dashboard;
    // the value is not corrected). Default "Dashboard".
    QString selectedSection() const;
    void setSelectedSection(const QString& title);

    // Whether the request inspector shows bodies. Lasts for this process only: it starts off at
    // every launch and is never written to the file, so revealed bodies never outlive the session.
    bool logBodiesRevealed() const { return m_logBodiesRevealed; }
    void setLogBodiesRevealed(bool on);

    // Whether `key` has been written to the store (an absent key reads as its default).
    bool contains(const QString& key) const;
    // The file behind the store.
    QString fileName() const;

signals:
    // After a write that changed the value a reader sees (writing the value already in effect
    // emits nothing).
    void changed(velmo::app::AppSettings::Key key);

private:
    bool boolValue(const char* key, bool fallback) const;
    void write(Key key, const QVariant& value, const QVariant& before);

    std::unique_ptr<QSettings> m_settings;
    bool m_logBodiesRevealed = false;
};

}  // namespace velmo::app
