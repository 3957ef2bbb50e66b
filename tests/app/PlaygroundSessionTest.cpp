// The Playground's request against the real gateway: a server started by the controller on a free
// loopback port, in front of the scripted upstream, with a local key present (so the gateway
// refuses requests without a key), and the answers read into the transcript.
#include "app/AppSettings.h"
#include "app/LocalKeysStore.h"
#include "app/PlaygroundSession.h"
#include "app/ServerController.h"
#include "core/PersistenceService.h"
#include "core/SecureKeyStore.h"
#include "support/FreePort.h"
#include "support/MockUpstream.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using velmo::app::PlaygroundRequest;
using velmo::app::PlaygroundSession;
using velmo::app::ServerController;
using velmo::test::MockResponse;
using velmo::test::MockUpstream;
using namespace std::chrono_literals;

namespace {

// Signals and socket reads of the session and the server arrive only while the Qt event loop runs,
// so this drives it in 20 ms slices for up to 30 s. It returns the final check so that callers can
// assert on it.
bool spinUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Each string becomes one chunk event whose delta.content is that string, followed by a blank
// line. The strings are pasted in unescaped, so they must hold no quote or backslash.
std::string events(std::initializer_list<std::string> contents) {
    std::string body;
    for (const auto& c : contents)
        body +=
            R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"gpt-5.6-sol","choices":[{"index":0,"delta":{"content":")" +
            c + R"("},"finish_reason":null}]})" + "\n\n";
    return body;
}

// A non-streamed answer whose message content is "Whole answer".
const std::string kCompletion =
    R"({"id":"c1","object":"chat.completion","created":1,"model":"gpt-5.6-sol","choices":[{"index":0,"message":{"role":"assistant","content":"Whole answer"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})";

class PlaygroundSessionTest : public ::testing::Test {
protected:
    // The environment variables point the program at a machine-id file inside the temporary folder
    // and at the scripted upstream's origin. They are set before any key store or server reads
    // them.
    void SetUp() override {
        std::ofstream(m_tmp.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        ::setenv("VELMO_MACHINE_ID_FILE", (m_tmp.path() / "machine-id").c_str(), 1);
        ::setenv("VELMO_UPSTREAM_OPENAI", m_upstream.origin().c_str(), 1);
        // An upstream key in the vault lets the gateway forward requests to the scripted upstream.
        ASSERT_TRUE(
            velmo::core::SecureKeyStore(m_persistence.fileURL(velmo::core::PersistenceService::kVaultFile))
                .saveKeys({{"openai", "sk-test"}}));
        velmo::app::LocalKeysStore keys(m_persistence);
        keys.create("laptop");  // the gateway now refuses requests without a key

        // The port comes from a listener that is destroyed at the end of this statement, leaving
        // the port free for the server.
        m_port = velmo::test::LoopbackListener().port();
        m_settings.setServerPort(m_port);
        // start() only enters the starting state. The wait ends on running or failed, and the next
        // assertion requires running on this port.
        m_server.start();
        ASSERT_TRUE(
            spinUntil([&] { return m_server.state().kind != ServerController::State::Kind::starting; }));
        ASSERT_EQ(m_server.state(), ServerController::State::running(m_port));
    }
    // Unsetting the variables keeps later tests from inheriting this test's upstream and
    // machine-id file.
    void TearDown() override {
        ::unsetenv("VELMO_UPSTREAM_OPENAI");
        ::unsetenv("VELMO_MACHINE_ID_FILE");
    }

    PlaygroundRequest request(bool streaming, std::string model = "openai/gpt-5.6-sol") {
        PlaygroundRequest r;
        r.modelID = std::move(model);
        r.prompt = "Say hi";
        r.streaming = streaming;
        return r;
    }
    // Sends with the application's token (or `token`) and waits for the end of the request.
    void sendAndWait(const PlaygroundRequest& r, std::optional<std::string> token = std::nullopt) {
        // A nullopt token means the application token. An empty string is sent as given, which is
        // how the "no key" case gets its 401.
        m_session.send(r, m_port, token.value_or(m_server.applicationToken()));
        // send() only starts the request: running() is true right after it, and the answer arrives
        // through the event loop.
        ASSERT_TRUE(m_session.running());
        ASSERT_TRUE(spinUntil([&] { return !m_session.running(); }));
    }
    const velmo::app::PlaygroundAnswerReader::Transcript& transcript() const {
        return m_session.transcript();
    }

    // Declared first because the persistence service and the settings below are built from its
    // path. Members are destroyed in reverse order, so the session and the server go before it.
    velmo::test::TempDir m_tmp;
    velmo::core::PersistenceService m_persistence{m_tmp.path() / "VelmoRouter"};
    velmo::app::AppSettings m_settings{QString::fromStdString((m_tmp.path() / "settings.ini").string())};
    MockUpstream m_upstream;
    ServerController m_server{m_settings, m_persistence};
    PlaygroundSession m_session;
    int m_port = 0;
};

}  // namespace

TEST_F(PlaygroundSessionTest, StreamedAnswerIsReadEventByEvent) {
    // The events "Hel" and "lo" followed by [DONE]; the expected output joins them.
    m_upstream.enqueue(MockResponse::sse(events({"Hel", "lo"}) + "data: [DONE]\n\n", 30));
    sendAndWait(request(true));

    EXPECT_EQ(transcript().output, "Hello");
    EXPECT_FALSE(transcript().errorText);
    // The raw text keeps data lines only, so it starts with the first event and ends with [DONE]
    // plus one line feed.
    EXPECT_TRUE(transcript().rawResponse.starts_with("data: {"));
    EXPECT_TRUE(transcript().rawResponse.ends_with("data: [DONE]\n"));
    EXPECT_EQ(transcript().rawResponse.find("\n\n"), std::string::npos);  // blank lines are not copied
    // requestJSON() holds the pretty display form, hence " : " rather than ":".
    EXPECT_NE(m_session.requestJSON().find("\"stream\" : true"), std::string::npos);

    // What reached the upstream came through the gateway from the application's request.
    ASSERT_EQ(m_upstream.requestCount(), 1u);
    EXPECT_NE(m_upstream.requests()[0].body.find("Say hi"), std::string::npos);
}

// In whole mode the raw text is the reformatted object, so sorted keys put "choices" first.
TEST_F(PlaygroundSessionTest, WholeAnswerIsShownReformatted) {
    m_upstream.enqueue(MockResponse::json(200, kCompletion));
    sendAndWait(request(false));

    EXPECT_EQ(transcript().output, "Whole answer");
    EXPECT_FALSE(transcript().errorText);
    EXPECT_TRUE(transcript().rawResponse.starts_with("{\n  \"choices\" : [\n"));
    EXPECT_NE(transcript().rawResponse.find("\"content\" : \"Whole answer\""), std::string::npos);
}

// Three refusals come from the gateway itself: an empty token, a token that is not a key, and an
// unknown model. The fourth is a 400 passed on from the upstream. In both modes each must leave an
// error line containing the message, no output, and the pretty error object as raw text.
TEST_F(PlaygroundSessionTest, RefusalsAndErrorAnswersReachTheErrorLineInBothModes) {
    struct Case {
        const char* name;
        std::string model;
        std::optional<std::string> token;
        bool upstreamError;
        std::string message;  // expected within the error line
    };
    const std::vector<Case> cases = {
        {"no key (401)", "openai/gpt-5.6-sol", std::string(), false, "Missing bearer token"},
        {"wrong key (401)", "openai/gpt-5.6-sol", std::string("velmo-lk-not-a-key"), false,
         "Invalid API key."},
        {"unknown model (404)", "openai/no-such-model", std::nullopt, false, "no-such-model"},
        {"upstream refusal", "openai/gpt-5.6-sol", std::nullopt, true, "bad temperature"},
    };
    for (const bool streaming : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (streaming ? ", streamed" : ", whole"));
            // Only the upstream case scripts an answer; the other three get no scripted upstream
            // response.
            if (c.upstreamError)
                m_upstream.enqueue(MockResponse::json(400, R"({"error":{"message":"bad temperature"}})"));
            sendAndWait(request(streaming, c.model), c.token);
            ASSERT_TRUE(transcript().errorText);
            EXPECT_NE(transcript().errorText->find(c.message), std::string::npos) << *transcript().errorText;
            EXPECT_EQ(transcript().output, "");
            // The error object, reformatted, is what came back on the wire.
            EXPECT_TRUE(transcript().rawResponse.starts_with("{\n  \"error\" : {"))
                << transcript().rawResponse;
        }
    }
}

// With the stream reset after one event, the text already read stays in the output and the broken
// transfer also sets a non-empty error line.
TEST_F(PlaygroundSessionTest, ErrorEventAfterSomeTextKeepsTheText) {
    MockResponse cut = MockResponse::sse(events({"partial"}));
    cut.end = MockResponse::End::reset;  // the upstream breaks off after its first event
    m_upstream.enqueue(cut);
    sendAndWait(request(true));
    EXPECT_EQ(transcript().output, "partial");
    ASSERT_TRUE(transcript().errorText);
    EXPECT_FALSE(transcript().errorText->empty());
}

// Holding keeps the upstream connection open after its event, so the request is still running when
// cancel() is called. cancel() ends it at once, keeps the text and sets no error.
TEST_F(PlaygroundSessionTest, CancelMidStreamKeepsTheTextAndShowsNothingMore) {
    MockResponse held = MockResponse::sse(events({"So far"}));
    held.end = MockResponse::End::hold;
    m_upstream.enqueue(held);
    m_session.send(request(true), m_port, m_server.applicationToken());
    ASSERT_TRUE(spinUntil([&] { return transcript().output == "So far"; }));

    m_session.cancel();
    EXPECT_FALSE(m_session.running());
    EXPECT_EQ(transcript().output, "So far");
    EXPECT_FALSE(transcript().errorText);
    // The gateway saw the client leave and let go of the upstream transfer.
    EXPECT_TRUE(m_upstream.waitForDisconnects(1));
    // A further pass of the event loop after the disconnect checks that nothing late from the
    // cancelled request adds an error or text.
    QCoreApplication::processEvents();
    EXPECT_FALSE(transcript().errorText);
    EXPECT_EQ(transcript().output, "So far");
}

// After a cancelled stream, a whole request is sent on the same session. The extra event passes
// give any late delivery from the old request the chance to show; the transcript must hold only
// the new answer.
TEST_F(PlaygroundSessionTest, ACancelledRequestChangesNothingAfterTheNextSend) {
    MockResponse held = MockResponse::sse(events({"old"}));
    held.end = MockResponse::End::hold;
    m_upstream.enqueue(held);
    m_session.send(request(true), m_port, m_server.applicationToken());
    ASSERT_TRUE(spinUntil([&] { return transcript().output == "old"; }));
    m_session.cancel();

    m_upstream.enqueue(MockResponse::json(200, kCompletion));
    m_session.send(request(false), m_port, m_server.applicationToken());
    ASSERT_TRUE(spinUntil([&] { return !m_session.running(); }));
    EXPECT_TRUE(m_upstream.waitForDisconnects(1));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(transcript().output, "Whole answer");
    EXPECT_FALSE(transcript().errorText);
    EXPECT_FALSE(m_session.running());
}

// A loopback listener stands in for a server that never answers; with a 50 ms idle timeout the
// request ends with kTimedOutMessage. The default idle timeout is 60 s.
TEST_F(PlaygroundSessionTest, SilenceEndsTheRequestWithATimeOut) {
    velmo::test::LoopbackListener silent;
    m_session.setIdleTimeout(50ms);
    m_session.send(request(true), silent.port(), m_server.applicationToken());
    ASSERT_TRUE(spinUntil([&] { return !m_session.running(); }));
    EXPECT_EQ(transcript().errorText, PlaygroundSession::kTimedOutMessage);
    EXPECT_EQ(PlaygroundSession::kIdleTimeout, 60s);
}

TEST_F(PlaygroundSessionTest, NoServerIsAConnectionError) {
    // The listener closes at the end of the statement, so connecting to its port is refused and
    // the error line names that.
    const int closed = velmo::test::LoopbackListener().port();  // nothing listens there any more
    m_session.send(request(false), closed, m_server.applicationToken());
    ASSERT_TRUE(spinUntil([&] { return !m_session.running(); }));
    ASSERT_TRUE(transcript().errorText);
    EXPECT_NE(transcript().errorText->find("refused"), std::string::npos) << *transcript().errorText;
}
