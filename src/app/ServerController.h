#pragma once

#include "core/PersistenceService.h"
#include "core/time/Clock.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmo::core {
class RequestLogStore;
class UsageMeter;
}  // namespace velmo::core

namespace velmo::gateway {
class HTTPServer;
}

namespace velmo::app {

class AppSettings;

// Starts and stops the gateway for the windowed application; one per process.
//
// Main thread only: start(), toggle() and every change of state() and startedAt() happen there.
// The server itself runs on the shared event loop; its "listening" and "ended" moments are queued
// back to the main thread. Each start builds a new route table and server from the data folder;
// only the usage meter and the request log live across starts.
class ServerController final : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { running, failed, stopped, starting };
        Kind kind = Kind::stopped;
        std::int64_t port = 0;  // running
        std::string message;    // failed: shown to the user

        static State running(std::int64_t port) { return {Kind::running, port, {}}; }
        static State failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
        static State stopped() { return {Kind::stopped, 0, {}}; }
        static State starting() { return {Kind::starting, 0, {}}; }
        bool operator==(const State&) const = default;
    };

    static constexpr const char* kLANRefusal =
        "LAN mode requires at least one enabled local API key \u2014 create one in Keys, or switch back to "
        "Localhost only.";

    // Stopped, with a new empty usage meter and request log. Reads no file and starts nothing.
    // The port and bind mode come from `settings`, which must outlive the controller. `persistence`
    // names the data folder the gateway is built from (default: the shared one, looked up at the
    // first start).
    explicit ServerController(AppSettings& settings,
                              std::optional<core::PersistenceService> persistence = std::nullopt,
                              QObject* parent = nullptr);
    // Stops a running server; its end is then not reported.
    ~ServerController() override;

    const State& state() const { return m_state; }
    // When the current server's listener came up.
    const std::optional<core::SystemTime>& startedAt() const { return m_startedAt; }
    // The port and bind mode of the next start ("serverPort", "bindLAN"), read from the settings at
    // every call. Writing only stores the value: a running server keeps its port and address.
    std::int64_t port() const;
    // The port of the endpoint every screen and copy command shows: the one the running server is
    // bound to, port() otherwise.
    std::int64_t endpointPort() const;
    bool bindLAN() const;
    void setPort(std::int64_t port);
    void setBindLAN(bool on);
    const std::shared_ptr<core::UsageMeter>& usageMeter() const { return m_usageMeter; }
    const std::shared_ptr<core::RequestLogStore>& requestLog() const { return m_requestLog; }
    // The application's own bearer token: random, made with the controller (once per launch), kept
    // only in memory, never written or shown. Every server this controller starts accepts it like
    // an enabled local key (an open gateway stays open), so the application's own screens can use
    // the gateway whatever keys the user has made. No other process ever learns it.
    const std::string& applicationToken() const { return m_applicationToken; }

    // Starts a server unless one is running or starting. Refused (state failed) on the local
    // network without an enabled local key, and when the local keys file exists but cannot be used.
    void start();
    // Starts a stopped or failed server; otherwise stops the running or starting one (the state
    // changes when it has ended).
    void toggle();

signals:
    void stateChanged();
    void startedAtChanged();

private:
    void setState(State state);
    void setStartedAt(std::optional<core::SystemTime> at);
    // Queued from the event loop once the listener of start number `generation` is up.
    void listenerUp(std::uint64_t generation, std::int64_t port);
    // Queued from the event loop when the server of start number `generation` has ended.
    void serverEnded(std::uint64_t generation, std::optional<std::string> error);

    AppSettings& m_settings;
    std::optional<core::PersistenceService> m_persistence;
    State m_state = State::stopped();
    std::optional<core::SystemTime> m_startedAt;
    std::shared_ptr<core::UsageMeter> m_usageMeter;
    std::shared_ptr<core::RequestLogStore> m_requestLog;
    const std::string m_applicationToken;
    // Present from a start until that server has ended.
    std::shared_ptr<gateway::HTTPServer> m_server;
    std::uint64_t m_generation = 0;
    bool m_stopRequested = false;  // toggle() asked the current server to stop
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace velmo::app
