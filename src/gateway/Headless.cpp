#include "gateway/Headless.h"

#include "core/PersistenceService.h"
#include "core/RequestLogStore.h"
#include "core/SecureKeyStore.h"
#include "core/UsageMeter.h"
#include "gateway/GatewayConfig.h"
#include "gateway/KeyImport.h"
#include "gateway/Routes.h"
#include "gateway/http/HTTPServer.h"
#include "gateway/http/ServerError.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <string>

namespace velmo::gateway {

namespace asio = boost::asio;

namespace {
// Writes the whole line with one fwrite and flushes it, so the message is out before the caller
// returns its status.
void fail(const std::string& message) {
    const std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

int runLoadVault() {
    const auto persistence = core::PersistenceService::shared();
    // Without a data folder there is no vault path, so this stops with status 1 before any store
    // is built.
    if (persistence.rootDirectory().empty()) {
        fail(std::string(GatewayConfig::kNoDataFolderMessage));
        return 1;
    }
    const core::SecureKeyStore vault(persistence.fileURL(core::PersistenceService::kVaultFile));
    const KeyImportReport report = loadVaultFromEnvironment(vault, processEnvironment);
    const std::string line = report.summaryLine();
    // The summary goes to standard output even when nothing was stored, as "Vault updated (0
    // providers): ". The problems then go to standard error, and any problem makes the status 1.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    for (const auto& problem : report.problems) fail(problem);
    return report.succeeded() ? 0 : 1;
}

int runHeadless(std::int64_t port) {
    // The port is checked while it is still 64-bit, before it is narrowed to int for the server,
    // and 0 is refused with the rest.
    if (port < 1 || port > 65535) {
        fail("Could not start the server: port " + std::to_string(port) + " is outside 1\u201365535.");
        return 1;
    }
    const auto persistence = core::PersistenceService::shared();
    auto routes =
        Routes::build(persistence.rootDirectory(), /*loopbackOnly=*/true,
                      std::make_shared<core::UsageMeter>(), std::make_shared<core::RequestLogStore>());
    if (!routes) {
        fail(routes.error().message);
        return 1;
    }
    // The table is held by a shared pointer that both handler lambdas capture, so it lives as long
    // as the server holds them.
    auto table = std::make_shared<const Routes>(std::move(routes.value()));
    // Shared with the handlers below: a signal's handler may already be queued when the server
    // ends for another reason, and then runs after this function has returned.
    auto server = std::make_shared<HTTPServer>(
        "127.0.0.1", static_cast<int>(port),
        [table](RouteRequest request) { return table->handle(std::move(request)); });
    server->setHeadCheck([table](const RouteRequest& head) { return table->checkHead(head); });

    auto& loop = providers::EventLoop::shared();
    asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    // An error code means the wait was cancelled (see below), and then the server is not stopped.
    signals.async_wait([server](const boost::system::error_code& ec, int) {
        if (!ec) server->stop();
    });

    // The completion handler sets a null exception_ptr on a normal end. It also captures server,
    // which keeps the server alive until the coroutine has finished.
    auto finished = std::make_shared<std::promise<std::exception_ptr>>();
    std::future<std::exception_ptr> outcome = finished->get_future();
    // The callback's int argument is ignored, and the printed address uses the requested port.
    asio::co_spawn(loop.context(), server->run([port](int) {
        std::printf("Velmo Router serving on http://127.0.0.1:%lld/v1\n", static_cast<long long>(port));
        std::fflush(stdout);
    }),
                   [server, finished](std::exception_ptr e) { finished->set_value(e); });
    // Blocks this thread until the coroutine ends, through a signal's stop() or through an error.
    std::exception_ptr error = outcome.get();
    // Cancels a wait that is still pending, so its handler runs with an error code and leaves the
    // stopped server alone.
    signals.cancel();
    if (!error) return 0;
    // Rethrows to sort the error: a ServerError prints its description, another std::exception
    // prints what(), and anything else prints a fixed sentence. All three return 1.
    try {
        std::rethrow_exception(error);
    } catch (const ServerError& e) {
        fail(e.description());
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("The server stopped with an unknown error.");
    }
    return 1;
}

}  // namespace velmo::gateway
