// The Playground screen over the real gateway: the application's server on a free loopback port in
// front of the scripted upstream, with a local key present, driven through its controls.
#include "ui/playground/PlaygroundView.h"

#include "app/AppSettings.h"
#include "app/LocalKeysStore.h"
#include "app/PlaygroundSession.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "core/PersistenceService.h"
#include "core/RequestLogStore.h"
#include "core/SecureKeyStore.h"
#include "core/json/Json.h"
#include "core/text/Concat.h"
#include "support/FreePort.h"
#include "ui/components/CopyButton.h"
#include "ui/components/ElidedComboBox.h"
#include "ui/components/EmptyState.h"
#include "ui/playground/PlaygroundPane.h"
#include "ui/playground/PlaygroundPromptEditor.h"
#include "ui/shell/ScreenFactory.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"

#include "support/MockUpstream.h"
#include "ui/support/TestEnvironment.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include <future>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace velmo;
using test::MockResponse;
using test::spinUntil;
using State = app::ServerController::State;

namespace {

// Builds an SSE body with one "data:" event per piece, each a chat.completion.chunk whose delta
// carries that piece, and a blank line after each. It adds no [DONE], so callers append it or
// leave the stream open. Pieces are spliced into the JSON unescaped, so they must hold no quote or
// backslash. Example: {"Hel", "lo"} gives two events that the screen joins into "Hello".
std::string events(std::initializer_list<std::string> contents) {
    std::string body;
    for (const auto& c : contents)
        body +=
            R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"gpt-5.6-sol","choices":[{"index":0,"delta":{"content":")" +
            c + R"("},"finish_reason":null}]})" + "\n\n";
    return body;
}

// Each test gets its own environment directory, mock upstream and port. The view is built lazily,
// so tests that never touch it don't create it.
class PlaygroundViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine-id file lives in the test's directory, and VELMO_MACHINE_ID_FILE points at
        // it. The last argument of setenv, 1, replaces any value an earlier test left behind.
        std::ofstream(m_env.dir.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        ::setenv("VELMO_MACHINE_ID_FILE", (m_env.dir.path() / "machine-id").c_str(), 1);
        ::setenv("VELMO_UPSTREAM_OPENAI", m_upstream.origin().c_str(), 1);
        const core::PersistenceService persistence(m_env.dir.path() / "VelmoRouter");
        // Stores an openai key in the vault under the environment's directory, so the gateway has
        // a provider key for the scripted upstream.
        ASSERT_TRUE(core::SecureKeyStore(persistence.fileURL(core::PersistenceService::kVaultFile))
                        .saveKeys({{"openai", "sk-test"}}));
        ASSERT_TRUE(m_env.environment.localKeys().create("laptop"));  // the gateway wants a key now
        // startServer later requires the server to report running on exactly this port.
        m_port = velmo::test::freeLoopbackPort();
        m_env.settings().setServerPort(m_port);
    }
    // The view goes first, then a running or starting server is toggled off and awaited until
    // stopped. Without the wait, the next test could find the upstream or the port still in use.
    // The variables are removed so no later test in the process inherits them.
    void TearDown() override {
        m_view.reset();
        if (server().state().kind == State::Kind::running || server().state().kind == State::Kind::starting) {
            server().toggle();
            spinUntil([&] { return server().state().kind == State::Kind::stopped; });
        }
        ::unsetenv("VELMO_UPSTREAM_OPENAI");
        ::unsetenv("VELMO_MACHINE_ID_FILE");
    }

    app::ServerController& server() { return m_env.environment.server(); }
    void startServer() {
        server().start();
        // A server that fails to bind leaves starting for some state other than running(m_port),
        // and the second assertion fails.
        ASSERT_TRUE(spinUntil([&] { return server().state().kind != State::Kind::starting; }));
        ASSERT_EQ(server().state(), State::running(m_port));
    }
    // The view is created on the first call, sized 900x700 and shown. Later calls return the same
    // widget until m_view is reset.
    ui::PlaygroundView& view() {
        if (!m_view) {
            m_view = std::make_unique<ui::PlaygroundView>(server(), m_env.environment.catalog());
            m_view->resize(900, 700);
            m_view->show();
        }
        return *m_view;
    }
    // The control of the screen named `name`.
    template <typename T>
    T* child(const char* name) {
        // Looks the control up by object name inside the view, which creates the view if it
        // doesn't exist yet.
        return test::child<T>(view(), name);
    }
    // Replaces the editor's whole text, so type("") empties it.
    void type(const QString& prompt) { child<ui::PlaygroundPromptEditor>("prompt")->setPlainText(prompt); }
    // Ctrl+Return (or Ctrl+Enter) in the prompt editor, as a user sends.
    void pressSendShortcut(Qt::Key key = Qt::Key_Return) {
        // Synthetic keys reach the editor only while its window is active and the editor has
        // focus. qWaitForWindowActive fails the test when activation never comes.
        view().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
        child<ui::PlaygroundPromptEditor>("prompt")->setFocus();
        QTest::keyClick(child<ui::PlaygroundPromptEditor>("prompt"), key, Qt::ControlModifier);
    }
    // Idle means the view's session reports no request running.
    bool idle() { return !view().session().running(); }

    test::TestEnvironment m_env;
    test::MockUpstream m_upstream;
    std::unique_ptr<ui::PlaygroundView> m_view;
    int m_port = 0;
};

}  // namespace

TEST_F(PlaygroundViewTest, EmptyStateUntilTheServerRunsThenTheControlsWithTheDefaultModel) {
    // Only the factory's choice of type is checked before the screen is deleted. The rest of the
    // test uses the fixture's own view.
    auto* screen = ui::makeScreen(app::AppSection::playground, m_env.context());
    ASSERT_TRUE(dynamic_cast<ui::PlaygroundView*>(screen));
    delete screen;

    EXPECT_FALSE(view().showsContent());
    EXPECT_EQ(child<ui::EmptyState>("stopped")->title(), "Server is stopped");
    EXPECT_EQ(child<ui::EmptyState>("stopped")->message(),
              "Start the server on the Dashboard to use the Playground.");
    EXPECT_EQ(child<ui::EmptyState>("stopped")->systemImage(), "bolt.slash");
    // The prompt is typed while the empty state shows. It is checked after a start, a stop and a
    // second start to show the text survives both switches.
    type("kept across the switch");

    startServer();
    EXPECT_TRUE(view().showsContent());
    EXPECT_EQ(child<QComboBox>("model")->currentText(), "openai/gpt-5.6-sol");
    // The picker lists every model in the catalog, one item each.
    EXPECT_EQ(child<QComboBox>("model")->count(), static_cast<int>(m_env.environment.catalog().all().size()));
    server().toggle();
    // Toggling a running server stops it, and the view falls back to its empty state.
    ASSERT_TRUE(spinUntil([&] { return !view().showsContent(); }));
    startServer();
    EXPECT_EQ(child<ui::PlaygroundPromptEditor>("prompt")->toPlainText(), "kept across the switch");
}

// The catalog's longest id, wider than the picker, shows shortened in the middle; the tooltip, what
// a screen reader reads and the request keep it whole.
TEST_F(PlaygroundViewTest, ALongModelIDShowsShortenedAndStaysWholeWhereItIsRead) {
    startServer();
    // Scans the catalog for the longest namespaced id. On a tie, the first one found is kept.
    QString longest;
    for (const core::AIModel& model : m_env.environment.catalog().all())
        if (model.namespacedID().size() > static_cast<std::size_t>(longest.size()))
            longest = QString::fromStdString(model.namespacedID());
    auto* picker = child<ui::ElidedComboBox>("model");
    // Items are found by their data, which holds the whole id.
    picker->setCurrentIndex(picker->findData(longest));
    ASSERT_EQ(picker->currentText(), longest);
    const QString shown = picker->shownText();
    // Middle elision puts a single U+2026 in the shown text. Splitting on it gives the kept start
    // and end, and each must be a non-empty prefix or suffix of the whole id.
    ASSERT_TRUE(shown.contains(u'\u2026')) << shown.toStdString();
    const QStringList halves = shown.split(u'\u2026');
    EXPECT_TRUE(longest.startsWith(halves.front()) && !halves.front().isEmpty());
    EXPECT_TRUE(longest.endsWith(halves.back()) && !halves.back().isEmpty());

    const QPoint at = picker->rect().center();
    // A synthetic ToolTip help event at the picker's centre makes it show its tooltip, read back
    // through QToolTip::text. hideText keeps that tooltip from lingering into later checks.
    QHelpEvent help(QEvent::ToolTip, at, picker->mapToGlobal(at));
    QCoreApplication::sendEvent(picker, &help);
    EXPECT_EQ(QToolTip::text(), longest);
    QToolTip::hideText();
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::ComboBox);
    EXPECT_EQ(read->text(QAccessible::Name), "Model");
    EXPECT_EQ(read->text(QAccessible::Value), longest);
    // The body carries the whole id, not the elided text shown in the picker.
    EXPECT_EQ(view().currentRequest().body().at("model").as_string(), longest.toStdString());
}

TEST_F(PlaygroundViewTest, ControlsMakeTheBodyAndSendFollowsThePrompt) {
    startServer();
    QPushButton* send = child<QPushButton>("send");
    EXPECT_EQ(send->text(), "Send");
    // Send stays disabled while the prompt is empty.
    EXPECT_FALSE(send->isEnabled());  // empty prompt
    type("   ");
    EXPECT_TRUE(send->isEnabled());  // spaces count, as typed

    // The slider stays hidden, and its value stays out of the body, until useTemperature is
    // checked.
    EXPECT_FALSE(child<QSlider>("temperature")->isVisible());
    child<QSlider>("temperature")->setValue(17);
    EXPECT_FALSE(view().currentRequest().body().contains("temperature"));
    child<QCheckBox>("useTemperature")->setChecked(true);
    child<QSlider>("temperature")->setValue(7);
    EXPECT_TRUE(child<QSlider>("temperature")->isVisible());
    // The slider's integer 7 reads as 0.7 in the label and as 0.7 in the body.
    EXPECT_EQ(child<QLabel>("temperatureValue")->text(), "0.7");
    // "+5" parses to max_tokens 5. "12a" further down fails to parse, and the key is left out of
    // the body entirely.
    child<QLineEdit>("maxTokens")->setText("+5");
    child<QComboBox>("reasoning")->setCurrentText("high");
    // The raw pane's placeholder follows the stream switch. The switch ends up on, so the body
    // says "stream":true.
    child<QCheckBox>("streamSwitch")->setChecked(false);
    EXPECT_EQ(child<ui::PlaygroundPane>("raw")->placeholder(), "Raw response JSON.");
    child<QCheckBox>("streamSwitch")->setChecked(true);
    EXPECT_EQ(child<ui::PlaygroundPane>("raw")->placeholder(), "Raw SSE chunks.");

    const auto body = view().currentRequest().body();
    // The compact form fixes the key order: model, messages and stream first, then temperature,
    // max_tokens and reasoning_effort.
    EXPECT_EQ(core::json::write(body, core::json::Style::compact),
              R"({"model":"openai/gpt-5.6-sol","messages":[{"role":"user","content":"   "}],"stream":true,)"
              R"("temperature":0.7,"max_tokens":5,"reasoning_effort":"high"})");
    child<QLineEdit>("maxTokens")->setText("12a");
    EXPECT_FALSE(view().currentRequest().body().contains("max_tokens"));
}

TEST_F(PlaygroundViewTest, StreamedAnswerFillsThePanesFromTheShortcut) {
    startServer();
    m_upstream.enqueue(MockResponse::sse(events({"Hel", "lo"}) + "data: [DONE]\n\n", 40));
    auto* copy = test::child<ui::CopyButton>(*child<ui::PlaygroundPane>("response"), "copyButton");
    // The response pane's copy button stays hidden while the pane is empty.
    EXPECT_FALSE(copy->isVisibleTo(&view()));
    type("Say hi");
    pressSendShortcut();
    // While the request runs, the same button reads Cancel.
    EXPECT_EQ(child<QPushButton>("send")->text(), "Cancel");
    ASSERT_TRUE(spinUntil([&] { return idle(); }));

    EXPECT_EQ(child<QPushButton>("send")->text(), "Send");
    EXPECT_EQ(child<ui::PlaygroundPane>("response")->text(), "Hello");
    // The request pane shows the body pretty-printed, with "model" written before "stream".
    EXPECT_TRUE(child<ui::PlaygroundPane>("requestJSON")->text().contains("\"messages\" : ["));
    EXPECT_TRUE(child<ui::PlaygroundPane>("requestJSON")->text().indexOf("\"model\"") <
                child<ui::PlaygroundPane>("requestJSON")->text().indexOf("\"stream\""));
    EXPECT_TRUE(child<ui::PlaygroundPane>("raw")->text().startsWith("data: {"));
    // The raw pane ends with the [DONE] line and a single newline, not the blank line of the
    // stream.
    EXPECT_TRUE(child<ui::PlaygroundPane>("raw")->text().endsWith("data: [DONE]\n"));
    EXPECT_TRUE(copy->isVisibleTo(&view()));
    EXPECT_EQ(copy->value(), "Hello");
    EXPECT_TRUE(view().errorText().isEmpty());

    // The keypad's Enter does the same; pressed again while the answer runs, it cancels.
    MockResponse held = MockResponse::sse(events({"again"}));
    // With hold, the upstream keeps the response open after its chunk, so the request stays
    // running until it is cancelled.
    held.end = MockResponse::End::hold;
    m_upstream.enqueue(held);
    pressSendShortcut(Qt::Key_Enter);
    ASSERT_TRUE(spinUntil([&] { return child<ui::PlaygroundPane>("response")->text() == "again"; }));
    pressSendShortcut(Qt::Key_Enter);
    // The second Enter cancels at once: the view is idle without waiting.
    EXPECT_TRUE(idle());
    EXPECT_EQ(child<QPushButton>("send")->text(), "Send");
    EXPECT_EQ(child<ui::PlaygroundPromptEditor>("prompt")->toPlainText(),
              "Say hi");  // the shortcut typed nothing
}

TEST_F(PlaygroundViewTest, ErrorAnswerShowsInTheErrorLine) {
    startServer();
    // A 400 with a JSON error body, sent as a non-streamed request.
    m_upstream.enqueue(MockResponse::json(400, R"({"error":{"message":"bad temperature"}})"));
    type("Say hi");
    child<QCheckBox>("streamSwitch")->setChecked(false);
    view().sendOrCancel();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_TRUE(child<QWidget>("errorLine")->isVisible());
    EXPECT_TRUE(view().errorText().contains("bad temperature")) << view().errorText().toStdString();
    // The raw pane shows the error body pretty-printed, while the response pane stays empty.
    EXPECT_TRUE(child<ui::PlaygroundPane>("raw")->text().startsWith("{\n  \"error\" : {"));
    EXPECT_TRUE(child<ui::PlaygroundPane>("response")->text().isEmpty());

    // The next Send clears the line.
    m_upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"fine"},"finish_reason":"stop"}]})"));
    // The error line hides as soon as Send is pressed, before any answer arrives.
    view().sendOrCancel();
    EXPECT_FALSE(child<QWidget>("errorLine")->isVisible());
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_EQ(child<ui::PlaygroundPane>("response")->text(), "fine");
}

// An upstream's message with a run far wider than the window (288 characters without a space)
// wraps in the error line, whole: the screen asks no more width than before. As a label it made
// the screen some 2,000 px wide.
TEST_F(PlaygroundViewTest, ALongErrorWrapsInsteadOfWideningTheScreen) {
    startServer();
    std::string run;
    while (run.size() < 288) run += "VendorFinetune";
    run.resize(288);
    // The width recorded before the error, compared once the message shows.
    const int before = view().minimumSizeHint().width();
    m_upstream.enqueue(
        MockResponse::json(400, R"({"error":{"message":"No endpoints found for )" + run + R"("}})"));
    type("Say hi");
    child<QCheckBox>("streamSwitch")->setChecked(false);
    view().sendOrCancel();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    // Lets the layout take in the new error text before minimumSizeHint is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view().errorText().contains(QString::fromStdString(run))) << view().errorText().toStdString();
    EXPECT_EQ(view().minimumSizeHint().width(), before);
}

TEST_F(PlaygroundViewTest, SendsToThePortTheServerIsBoundTo) {
    startServer();
    // The new port applies to the next start only. The view must send to the bound m_port; sent to
    // the new setting, the request would find no listener and the error line would be set.
    m_env.settings().setServerPort(velmo::test::freeLoopbackPort());  // for the next start only
    m_upstream.enqueue(MockResponse::sse(events({"still here"}) + "data: [DONE]\n\n"));
    type("Say hi");
    view().sendOrCancel();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_EQ(child<ui::PlaygroundPane>("response")->text(), "still here");
    EXPECT_TRUE(view().errorText().isEmpty()) << view().errorText().toStdString();
}

TEST_F(PlaygroundViewTest, CancelMidStreamReturnsToSendAndKeepsTheText) {
    startServer();
    MockResponse held = MockResponse::sse(events({"So far"}));
    held.end = MockResponse::End::hold;
    m_upstream.enqueue(held);
    type("Say hi");
    view().sendOrCancel();
    ASSERT_TRUE(spinUntil([&] { return child<ui::PlaygroundPane>("response")->text() == "So far"; }));

    // Emptying the prompt keeps Cancel enabled while a request runs.
    type("");  // Cancel stays available with an empty prompt
    EXPECT_TRUE(child<QPushButton>("send")->isEnabled());
    QTest::mouseClick(child<QPushButton>("send"), Qt::LeftButton);
    EXPECT_EQ(child<QPushButton>("send")->text(), "Send");
    // Once cancelled, Send is disabled again because the prompt is empty.
    EXPECT_FALSE(child<QPushButton>("send")->isEnabled());
    // The upstream must see its held connection closed once.
    EXPECT_TRUE(m_upstream.waitForDisconnects(1));
    // Processes pending events, so any late chunk would have landed before the text is checked.
    QTest::qWait(0);
    EXPECT_EQ(child<ui::PlaygroundPane>("response")->text(), "So far");
    EXPECT_TRUE(view().errorText().isEmpty());
}

TEST_F(PlaygroundViewTest, ThePromptIsSentAsTyped) {
    // The server is never started here; the editor is found by type, not by name.
    auto* editor = view().findChild<ui::PlaygroundPromptEditor*>();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    editor->insertPlainText(QString::fromUtf8("a\u00A0b\u2028c"));
    QTest::keyClick(editor, Qt::Key_Return);
    editor->insertPlainText(QStringLiteral("d"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);  // a line break too, not U+2028
    editor->insertPlainText(QStringLiteral("e\tf  "));
    EXPECT_EQ(view().currentRequest().prompt, "a\u00A0b\u2028c\nd\ne\tf  ");
}

TEST_F(PlaygroundViewTest, LeavingTheScreenLetsTheRunningRequestFinish) {
    startServer();
    // The upstream answers only once the screen is gone.
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    // Release fulfils the promise on scope exit, so an assertion that returns early leaves no
    // upstream handler waiting forever. The future_error it catches comes when the promise was
    // already set further down.
    struct Release {
        std::promise<void>& promise;
        ~Release() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    } release{leave};
    // The handler blocks on the shared future until the test releases it, then answers 200 with a
    // whole completion.
    m_upstream.setHandler([left](const test::MockRequest&) {
        left.wait();
        return MockResponse::json(
            200,
            R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"fine"},"finish_reason":"stop"}]})");
    });
    type("Say hi");
    view()
        .findChild<QCheckBox*>(QStringLiteral("streamSwitch"))
        ->setChecked(false);  // a whole answer: a cut-off one is logged as 499
    view().sendOrCancel();
    // The view is destroyed only after the upstream holds the request, so the request really is in
    // flight.
    ASSERT_TRUE(spinUntil([&] { return m_upstream.requestCount() == 1; }));
    // qWait(0) runs the events queued by the destruction before the upstream is released.
    m_view.reset();
    QTest::qWait(0);
    leave.set_value();

    const auto& log = server().requestLog();
    ASSERT_TRUE(spinUntil([&] { return !log->entries().empty(); }));
    // Status 200 and no mid-response disconnect show the request finished rather than being cut
    // off.
    EXPECT_EQ(log->entries().front().status, 200);
    EXPECT_EQ(m_upstream.disconnectsMidResponse(), 0u);
    // The request left behind ends on its own, and its network manager, lent to the application
    // meanwhile, goes with it: nothing is left for the application's end to reclaim.
    EXPECT_TRUE(spinUntil([] {
        // Flushes deferred deletions on each spin, so network managers deleted later still count.
        // Success means the application has no direct child QNetworkAccessManager left.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QCoreApplication::instance()
            ->findChildren<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly)
            .isEmpty();
    }));
}

TEST_F(PlaygroundViewTest, LongStreamArrivesWholeWithTheRawPaneCapped) {
    startServer();
    std::string body;
    QString expected;
    // 3000 words "w0 ", "w1 ", … "w2999 ", each its own event; expected is their plain
    // concatenation.
    for (int i = 0; i < 3000; ++i) {
        const std::string word = velmo::core::text::concat({"w", std::to_string(i), " "});
        body += events({word});
        expected += QString::fromStdString(word);
    }
    m_upstream.enqueue(MockResponse::sse(body + "data: [DONE]\n\n", 4096));
    type("Go on");
    view().sendOrCancel();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));

    EXPECT_EQ(child<ui::PlaygroundPane>("response")->text(), expected);
    const QString raw = child<ui::PlaygroundPane>("raw")->text();
    // The raw pane holds at least 40000 characters and fewer than 40400, ending on a newline. The
    // [DONE] line past the cap never appears.
    EXPECT_GE(raw.size(), 40000);
    EXPECT_LT(raw.size(), 40400);  // the cap and at most one line beyond it
    EXPECT_TRUE(raw.endsWith('\n'));
    EXPECT_FALSE(raw.contains("[DONE]"));
}
