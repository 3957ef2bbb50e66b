#include "app/ServerController.h"

#include "app/AppSettings.h"
#include "core/APIKeyRecord.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Routes.h"
#include "gateway/http/HTTPServer.h"
#include "gateway/http/ServerError.h"
#include "providers/transport/EventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <functional>
#include <limits>

namespace velmo::app {

namespace {

// Runs `job` on the main thread later, unless the controller is gone by then.
template <typename F>
void onMainThread(std::weak_ptr<int> alive, F job) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [alive = std::move(alive), job = std::move(job)]() mutable {
            if (alive.lock()) job();
        },
        Qt::QueuedConnection);
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const gateway::ServerError& e) {
        return e.description();
    } catch (const boost::system::system_error& e) {
        return "The server stopped: " + e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The server stopped with an unknown error.";
    }
}

}  // namespace

ServerController::ServerController(AppSettings& settings, std::optional<core::PersistenceService> persistence,
                                   QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_persistence(std::move(persistence)),
      m_usageMeter(std::make_shared<core::UsageMeter>()),
      m_requestLog(std::make_shared<core::RequestLogStore>()),
      m_applicationToken(core::APIKeyRecord::generate({}).token) {}

ServerController::~ServerController() {
    if (m_server) m_server->stop();
}

std::int64_t ServerController::port() const {
    return m_settings.serverPort();
}
std::int64_t ServerController::endpointPort() const {
    return m_state.kind == State::Kind::running ? m_state.port : port();
}
bool ServerController::bindLAN() const {
    return m_settings.bindLAN();
}
void ServerController::setPort(std::int64_t port) {
    m_settings.setServerPort(port);
}
void ServerController::setBindLAN(bool on) {
    m_settings.setBindLAN(on);
}

void ServerController::setState(State state) {
    m_state = std::move(state);
    emit stateChanged();
}

void ServerController::setStartedAt(std::optional<core::SystemTime> at) {
    m_startedAt = at;
    emit startedAtChanged();
}

void ServerController::start() {
    if (m_server) return;
    setState(State::starting());

    const bool lan = bindLAN();
    const std::string host = lan ? "0.0.0.0" : "127.0.0.1";
    const std::int64_t port = this->port();
    if (!m_persistence) m_persistence = core::PersistenceService::shared();
    const auto dataFolder = m_persistence->rootDirectory();

    auto config = gateway::GatewayConfig::load(dataFolder);
    if (!config) {
        // A keys file that exists but cannot be used: start neither open nor without the user's keys.
        setState(State::failed(config.error().message));
        return;
    }
    if (lan && std::none_of(config->localKeys.begin(), config->localKeys.end(),
                            [](const core::APIKeyRecord& k) { return k.enabled; })) {
        setState(State::failed(kLANRefusal));
        return;
    }
    // The table is built from the very records the local-network rule was decided on: reading the
    // file a second time could find it emptied in between and start an open gateway on every
    // interface.
    config->applicationTokenHash = core::APIKeyRecord::hash(m_applicationToken);
    auto table = std::make_shared<const gateway::Routes>(gateway::Routes::build(
        std::move(config.value()), dataFolder, /*loopbackOnly=*/!lan, m_usageMeter, m_requestLog));

    // A port the listener cannot use is refused by the server itself (as a failed start).
    const int listenPort =
        static_cast<int>(std::clamp<std::int64_t>(port, -1, std::numeric_limits<int>::max()));
    m_server = std::make_shared<gateway::HTTPServer>(
        host, listenPort,
        [table](gateway::RouteRequest request) { return table->handle(std::move(request)); });
    m_server->setHeadCheck([table](const gateway::RouteRequest& head) { return table->checkHead(head); });
    const std::uint64_t generation = ++m_generation;
    m_stopRequested = false;

    std::weak_ptr<int> alive = m_alive;
    std::function<void(int)> onRunning = [alive, generation, port, this](int) {
        onMainThread(alive, [this, generation, port] { listenerUp(generation, port); });
    };
    // The completion handler keeps the server alive until run() has returned.
    boost::asio::co_spawn(providers::EventLoop::shared().executor(), m_server->run(std::move(onRunning)),
                          [server = m_server, alive, generation, this](std::exception_ptr error) {
                              std::optional<std::string> message;
                              if (error) message = describe(error);
                              onMainThread(alive, [this, generation, message = std::move(message)] {
                                  serverEnded(generation, message);
                              });
                          });
}

void ServerController::toggle() {
    switch (m_state.kind) {
        case State::Kind::stopped:
        case State::Kind::failed:
            start();
            break;
        case State::Kind::running:
        case State::Kind::starting:
            if (m_server) {
                m_stopRequested = true;
                m_server->stop();
            }
            break;
    }
}

void ServerController::listenerUp(std::uint64_t generation, std::int64_t port) {
    // A listener that comes up after its server was asked to stop, or after it already ended, must
    // not leave a stale "running" behind.
    if (generation != m_generation || !m_server || m_stopRequested || m_state.kind != State::Kind::starting)
        return;
    setState(State::running(port));
    setStartedAt(core::Clock::current().now());
}

void ServerController::serverEnded(std::uint64_t generation, std::optional<std::string> error) {
    if (generation != m_generation) return;
    m_server.reset();
    setState(error ? State::failed(std::move(*error)) : State::stopped());
    setStartedAt(std::nullopt);
}

}  // namespace velmo::app
