#include "ui/screenshots/PlaygroundScenes.h"

#include "app/AppEnvironment.h"
#include "app/AppSettings.h"
#include "app/PlaygroundSession.h"
#include "app/ServerController.h"
#include "core/PersistenceService.h"
#include "core/SecureKeyStore.h"
#include "support/FreePort.h"
#include "support/MockUpstream.h"
#include "ui/playground/PlaygroundPromptEditor.h"
#include "ui/playground/PlaygroundView.h"
#include "ui/support/GuiEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velmo::screenshots {

namespace {

using State = app::ServerController::State;

const char* const kAnswer = "Packets leave and return\\nwithout crossing any wire \\u2014\\n127, home.";

std::string chunk(const std::string& content) {
    return R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1767225600,"model":"gpt-5.6-sol","choices":[{"index":0,"delta":{"content":")" +
           content + R"("},"finish_reason":null}]})" + "\n\n";
}

test::MockResponse answer(const test::MockRequest& request) {
    if (request.body.find("refuse me") != std::string::npos)
        return test::MockResponse::json(
            401,
            R"({"error":{"message":"Incorrect API key provided: sk-test. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error","code":"invalid_api_key"}})");
    if (request.body.find("\"stream\":true") != std::string::npos) {
        std::string body =
            R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1767225600,"model":"gpt-5.6-sol","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})"
            "\n\n";
        for (const char* piece : {"Packets leave", " and return\\n", "without crossing",
                                  " any wire \\u2014\\n", "127,", " home."})
            body += chunk(piece);
        body +=
            R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1767225600,"model":"gpt-5.6-sol","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":14,"completion_tokens":19,"total_tokens":33}})"
            "\n\ndata: [DONE]\n\n";
        return test::MockResponse::sse(body);
    }
    return test::MockResponse::json(
        200,
        std::string(
            R"({"id":"chatcmpl-8","object":"chat.completion","created":1767225600,"model":"gpt-5.6-sol","choices":[{"index":0,"message":{"role":"assistant","content":")") +
            kAnswer +
            R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":14,"completion_tokens":19,"total_tokens":33}})");
}

// The scripted upstream and the running server, set up once per run.
bool ensureBackend(SceneContext& context) {
    static std::unique_ptr<test::MockUpstream> upstream;
    app::ServerController& server = context.env.server();
    if (!upstream) {
        upstream = std::make_unique<test::MockUpstream>();
        upstream->setHandler(answer);
        ::setenv("VELMO_UPSTREAM_OPENAI", upstream->origin().c_str(), 1);
        // A vault with a key for the upstream, bound to a machine identity of the run's own.
        const char* state = std::getenv("XDG_STATE_HOME");
        const std::filesystem::path machineID = std::filesystem::path(state ? state : "/tmp") / "machine-id";
        std::filesystem::create_directories(machineID.parent_path());
        std::ofstream(machineID) << "5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c\n";
        ::setenv("VELMO_MACHINE_ID_FILE", machineID.c_str(), 1);
        const auto vault = core::PersistenceService::shared().fileURL(core::PersistenceService::kVaultFile);
        if (!core::SecureKeyStore(vault).saveKeys({{"openai", "sk-test"}}))
            std::fputs("velmo_screenshots: cannot write the Playground's vault\n", stderr);
        context.env.settings().setServerPort(velmo::test::freeLoopbackPort());
    }
    if (server.state().kind != State::Kind::running) {
        server.start();
        test::spinUntil([&] { return server.state().kind != State::Kind::starting; });
    }
    return server.state().kind == State::Kind::running;
}

}  // namespace

QWidget* makePlaygroundScene(SceneContext& context, PlaygroundShot shot) {
    if (!ensureBackend(context)) std::fputs("velmo_screenshots: the server did not start\n", stderr);
    auto* view = new ui::PlaygroundView(context.env.server(), context.env.catalog());
    view->findChild<ui::PlaygroundPromptEditor*>(QStringLiteral("prompt"))
        ->setPlainText(QStringLiteral("Write a haiku about the loopback interface."));
    switch (shot) {
        case PlaygroundShot::idle: {
            // The catalog's longest id chosen: wider than the picker, which shortens it.
            auto* model = view->findChild<QComboBox*>(QStringLiteral("model"));
            model->setCurrentIndex(
                model->findData(QString::fromStdString(longestIDs(context.env.catalog(), 1).front())));
            return view;
        }
        case PlaygroundShot::streamed:
            view->findChild<QCheckBox*>(QStringLiteral("useTemperature"))->setChecked(true);
            view->findChild<QSlider*>(QStringLiteral("temperature"))->setValue(7);
            break;
        case PlaygroundShot::whole:
            view->findChild<QCheckBox*>(QStringLiteral("streamSwitch"))->setChecked(false);
            view->findChild<QLineEdit*>(QStringLiteral("maxTokens"))->setText(QStringLiteral("256"));
            view->findChild<QComboBox*>(QStringLiteral("reasoning"))->setCurrentText(QStringLiteral("low"));
            break;
        case PlaygroundShot::error:
            view->findChild<ui::PlaygroundPromptEditor*>(QStringLiteral("prompt"))
                ->setPlainText(QStringLiteral("Please refuse me."));
            break;
    }
    view->sendOrCancel();
    test::spinUntil([&] { return !view->session().running(); });
    return view;
}

}  // namespace velmo::screenshots
