#include "ui/keys/KeysView.h"

#include "app/AppearanceStore.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/ServerController.h"
#include "core/APIKeyRecord.h"
#include "support/FreePort.h"
#include "support/MockUpstream.h"
#include "support/TempDir.h"
#include "ui/components/CopyButton.h"
#include "ui/components/CopyField.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/SegmentedControl.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/SwitchToggle.h"
#include "ui/keys/LocalKeyRow.h"
#include "ui/keys/LocalKeysTab.h"
#include "ui/keys/ProviderKeyRow.h"
#include "ui/keys/ProviderKeysTab.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ScreenFactory.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"
#include "ui/theme/ColorSchemeSource.h"
#include "ui/theme/Theme.h"
#include "ui/theme/VelmoStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWindow>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using velmo::app::KeyVaultStore;
using velmo::app::ServerController;
using velmo::core::ProviderID;
using velmo::test::child;
using velmo::test::MockResponse;
using velmo::test::MockUpstream;
using velmo::test::readAll;
using velmo::test::ScopedEnv;
using velmo::test::spinUntil;
using velmo::ui::CopyButton;
using velmo::ui::CopyField;
using velmo::ui::KeysView;
using velmo::ui::LocalKeysTab;
using velmo::ui::ProviderKeyRow;
using velmo::ui::ProviderKeysTab;
using velmo::ui::SegmentedControl;
using velmo::ui::StoreErrorBanner;
using velmo::ui::SwitchToggle;
using Status = KeyVaultStore::KeyStatus;
namespace fs = std::filesystem;

namespace {

class NoDesktop final : public velmo::ui::ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

class KeysViewTest : public ::testing::Test {
protected:
    velmo::test::TestEnvironment m_env;
    KeysView m_view{m_env.environment.vault(), m_env.environment.catalog(), m_env.environment.localKeys()};

    KeyVaultStore& vault() { return m_env.environment.vault(); }
    velmo::app::LocalKeysStore& localKeys() { return m_env.environment.localKeys(); }
    ProviderKeysTab& providerTab() { return *child<ProviderKeysTab>(m_view, "providerTab"); }
    ProviderKeyRow& row(ProviderID p) {
        return *child<ProviderKeyRow>(providerTab(), QString::fromUtf8(velmo::core::rawValue(p)));
    }
    LocalKeysTab& localTab() {
        m_view.setTab(KeysView::Tab::local);
        return *child<LocalKeysTab>(m_view, "localTab");
    }

    void saveKey(ProviderID p, const QString& key) {
        child<QLineEdit>(row(p), "draftField")->setText(key);
        child<QPushButton>(row(p), "saveButton")->click();
    }
    // The keys as written in "local-keys.json".
    boost::json::array keysOnDisk() {
        const auto file = localKeys().persistence().fileURL(velmo::core::PersistenceService::kLocalKeysFile);
        return boost::json::parse(readAll(file)).as_array();
    }
};

// GET /v1/models with `token` as the bearer token; the whole answer as received.
std::string getModels(int port, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{30, 0};  // only keeps a broken server from hanging the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace

TEST_F(KeysViewTest, ScreenStartsOnTheProviderTabAndDropsTheOtherTabsState) {
    EXPECT_EQ(m_view.tab(), KeysView::Tab::provider);
    auto* picker = child<SegmentedControl>(m_view, "tabPicker");
    EXPECT_EQ(picker->titles(), (QStringList{"Provider Keys", "Local API Keys"}));
    EXPECT_EQ(picker->width(), KeysView::kPickerWidth);

    // The factory builds this screen for the Keys section.
    QWidget host;
    std::unique_ptr<QWidget> screen(
        velmo::ui::makeScreen(velmo::app::AppSection::keys, m_env.context(), &host));
    EXPECT_TRUE(dynamic_cast<KeysView*>(screen.get()));

    child<QLineEdit>(row(ProviderID::openai), "draftField")->setText("sk-typed");
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    EXPECT_EQ(m_view.tab(), KeysView::Tab::local);
    EXPECT_EQ(m_view.findChild<ProviderKeysTab*>(QStringLiteral("providerTab")), nullptr);
    m_view.setTab(KeysView::Tab::provider);
    EXPECT_EQ(row(ProviderID::openai).draft(), "");
}

TEST_F(KeysViewTest, ProviderRowFormsFollowTheVault) {
    // Empty vault: every built-in provider's entry form, no Cancel, "No key"; no row for custom.
    EXPECT_EQ(providerTab().findChild<ProviderKeyRow*>(QStringLiteral("custom")), nullptr);
    for (ProviderID p : velmo::core::builtInProviders()) {
        ASSERT_TRUE(providerTab().findChild<ProviderKeyRow*>(QString::fromUtf8(velmo::core::rawValue(p))));
        EXPECT_FALSE(row(p).showsStoredForm());
        EXPECT_TRUE(child<QPushButton>(row(p), "cancelButton")->isHidden());
        EXPECT_EQ(row(p).statusText(), "No key");
        EXPECT_FALSE(child<QPushButton>(row(p), "saveButton")->isEnabled());
    }

    // Save is enabled only for a draft with something besides spaces and tabs.
    auto& openai = row(ProviderID::openai);
    for (const auto& [draft, enabled] : std::vector<std::pair<QString, bool>>{
             {"", false}, {"  \t ", false}, {" k ", true}, {"sk-x", true}}) {
        child<QLineEdit>(openai, "draftField")->setText(draft);
        EXPECT_EQ(child<QPushButton>(openai, "saveButton")->isEnabled(), enabled) << draft.toStdString();
    }

    // Saved trimmed, masked with its last four characters.
    saveKey(ProviderID::openai, "  sk-abcd1234  ");
    EXPECT_EQ(*vault().apiKey(ProviderID::openai), "sk-abcd1234");
    EXPECT_TRUE(openai.showsStoredForm());
    EXPECT_EQ(openai.mask(), "\u2022\u2022\u2022\u20221234");
    EXPECT_EQ(openai.statusText(), "Saved");
    EXPECT_EQ(openai.draft(), "");

    // Replace, then Cancel: back to the same mask, the vault untouched.
    child<QPushButton>(openai, "replaceButton")->click();
    EXPECT_TRUE(openai.editing());
    EXPECT_FALSE(openai.showsStoredForm());
    EXPECT_FALSE(child<QPushButton>(openai, "cancelButton")->isHidden());
    child<QLineEdit>(openai, "draftField")->setText("sk-discarded");
    child<QPushButton>(openai, "cancelButton")->click();
    EXPECT_TRUE(openai.showsStoredForm());
    EXPECT_EQ(openai.mask(), "\u2022\u2022\u2022\u20221234");
    EXPECT_EQ(*vault().apiKey(ProviderID::openai), "sk-abcd1234");

    // Replace, then Save: the new key.
    child<QPushButton>(openai, "replaceButton")->click();
    EXPECT_EQ(openai.draft(), "");
    saveKey(ProviderID::openai, "sk-new-5678");
    EXPECT_FALSE(openai.editing());
    EXPECT_EQ(openai.mask(), "\u2022\u2022\u2022\u20225678");

    // Remove: at once, back to the entry form without Cancel.
    child<QPushButton>(openai, "removeButton")->click();
    EXPECT_FALSE(openai.showsStoredForm());
    EXPECT_TRUE(child<QPushButton>(openai, "cancelButton")->isHidden());
    EXPECT_EQ(openai.statusText(), "No key");
    EXPECT_FALSE(vault().apiKey(ProviderID::openai));
}

TEST_F(KeysViewTest, TestButtonAgainstTheUpstream) {
    MockUpstream upstream;
    ScopedEnv openaiOrigin("VELMO_UPSTREAM_OPENAI", upstream.origin().c_str());
    ScopedEnv anthropicOrigin("VELMO_UPSTREAM_ANTHROPIC", upstream.origin().c_str());
    saveKey(ProviderID::openai, "sk-good");
    saveKey(ProviderID::anthropic, "sk-ant-bad");
    saveKey(ProviderID::xai, "xai-gone");

    // Verified: the spinner, then the latency in milliseconds.
    upstream.enqueue(MockResponse::json(200, R"({"data":[]})"));
    child<QPushButton>(row(ProviderID::openai), "testButton")->click();
    EXPECT_TRUE(row(ProviderID::openai).showsSpinner());
    EXPECT_TRUE(child<QPushButton>(row(ProviderID::openai), "testButton")->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !row(ProviderID::openai).showsSpinner(); }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^OK \u00B7 \\d+ ms$"))
                    .match(row(ProviderID::openai).statusText())
                    .hasMatch())
        << row(ProviderID::openai).statusText().toStdString();

    // Rejected: the store's message, also as the tooltip.
    upstream.enqueue(MockResponse::json(
        401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
    child<QPushButton>(row(ProviderID::anthropic), "testButton")->click();
    ASSERT_TRUE(spinUntil([&] { return !row(ProviderID::anthropic).showsSpinner(); }));
    EXPECT_EQ(row(ProviderID::anthropic).statusText(), "Invalid API key for Anthropic.");
    EXPECT_EQ(row(ProviderID::anthropic).statusToolTip(), "Invalid API key for Anthropic.");
    EXPECT_EQ(upstream.requestCount(), 2u);

    // No key (removed from the vault behind the screen's back): failed at once, nothing sent.
    ASSERT_TRUE(vault().store().saveKeys({{"openai", "sk-good"}, {"anthropic", "sk-ant-bad"}}));
    child<QPushButton>(row(ProviderID::xai), "testButton")->click();
    EXPECT_EQ(row(ProviderID::xai).statusText(), "No key saved");
    EXPECT_EQ(upstream.requestCount(), 2u);

    // Saving another provider's key turns failures into "Saved" and keeps the verified status.
    saveKey(ProviderID::mistral, "ms-key");
    EXPECT_EQ(row(ProviderID::anthropic).statusText(), "Saved");
    EXPECT_TRUE(row(ProviderID::openai).statusText().startsWith(QStringLiteral("OK \u00B7 ")));
}

TEST_F(KeysViewTest, VerifiedAndFailedStatusTexts) {
    std::function<void(Status)> finish;
    vault().setKeyTester([&](ProviderID, std::string, std::optional<velmo::core::AIModel>,
                             std::function<void(Status)> done) { finish = std::move(done); });
    saveKey(ProviderID::gemini, "g-key");
    auto& gemini = row(ProviderID::gemini);
    child<QPushButton>(gemini, "testButton")->click();
    finish(Status::verified(0.25));
    QCoreApplication::processEvents();
    EXPECT_EQ(gemini.statusText(), "OK \u00B7 250 ms");
    EXPECT_EQ(gemini.statusToolTip(), "");

    const std::string longMessage(400, 'x');
    child<QPushButton>(gemini, "testButton")->click();
    finish(Status::failed(longMessage));
    QCoreApplication::processEvents();
    EXPECT_EQ(gemini.statusText().toStdString(), longMessage);
    EXPECT_EQ(gemini.statusToolTip().toStdString(), longMessage);
}

// The status column is as wide as its widest status: the row's buttons stay where they are
// whatever the status beside them says, and line up with the next row's.
TEST_F(KeysViewTest, ProviderRowButtonsKeepTheirPlaceWhateverTheStatus) {
    std::function<void(Status)> finish;
    vault().setKeyTester([&](ProviderID, std::string, std::optional<velmo::core::AIModel>,
                             std::function<void(Status)> done) { finish = std::move(done); });
    m_view.resize(1000, 700);
    m_view.show();
    saveKey(ProviderID::gemini, "g-key");
    saveKey(ProviderID::qwen, "q-key");
    auto& gemini = row(ProviderID::gemini);
    const auto buttonX = [&](ProviderKeyRow& r) {
        QCoreApplication::processEvents();
        return child<QPushButton>(r, "testButton")->mapTo(&m_view, QPoint(0, 0)).x();
    };
    const int saved = buttonX(gemini);
    EXPECT_EQ(buttonX(row(ProviderID::qwen)), saved);
    for (const std::string& message : {std::string("Bad key."), std::string(400, 'x')}) {
        child<QPushButton>(gemini, "testButton")->click();
        finish(Status::failed(message));
        EXPECT_EQ(buttonX(gemini), saved) << message.size();
    }
}

// Two tests of one provider: the test of the replaced key ends last and must not decide the status.
TEST_F(KeysViewTest, AReplacedKeysOldTestFinishingLastIsIgnored) {
    std::vector<std::pair<std::string, std::function<void(Status)>>> running;
    vault().setKeyTester(
        [&](ProviderID, std::string key, std::optional<velmo::core::AIModel>,
            std::function<void(Status)> done) { running.emplace_back(key, std::move(done)); });
    auto& openai = row(ProviderID::openai);
    saveKey(ProviderID::openai, "sk-old");
    child<QPushButton>(openai, "testButton")->click();
    child<QPushButton>(openai, "replaceButton")->click();
    saveKey(ProviderID::openai, "sk-new");
    EXPECT_EQ(openai.statusText(), "Saved");
    child<QPushButton>(openai, "testButton")->click();
    ASSERT_EQ(running.size(), 2u);
    ASSERT_EQ(running[1].first, "sk-new");

    running[1].second(Status::failed("Invalid API key for OpenAI."));
    QCoreApplication::processEvents();
    running[0].second(Status::verified(0.1));
    QCoreApplication::processEvents();
    EXPECT_EQ(openai.statusText(), "Invalid API key for OpenAI.");
}

TEST_F(KeysViewTest, LocalKeysFromCreationToRevocationReachTheGateway) {
    auto& tab = localTab();
    EXPECT_TRUE(tab.showsEmptyNote());
    EXPECT_FALSE(tab.revealedToken());

    // Create: the banner shows the token; the file holds its hash and prefix, never the token.
    child<QLineEdit>(tab, "nameField")->setText("CLI");
    child<QPushButton>(tab, "createButton")->click();
    ASSERT_TRUE(tab.revealedToken());
    const std::string first = tab.revealedToken()->toStdString();
    EXPECT_EQ(child<QLineEdit>(tab, "nameField")->text(), "");
    EXPECT_EQ(child<CopyField>(tab, "tokenField")->shownText().toStdString(), first);
    auto disk = keysOnDisk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].at("name").as_string(), "CLI");
    EXPECT_EQ(disk[0].at("tokenHash").as_string(), velmo::core::APIKeyRecord::hash(first));
    EXPECT_EQ(readAll(localKeys().persistence().fileURL("local-keys.json")).find(first), std::string::npos);

    // The copy button copies the token as a secret.
    child<CopyButton>(*child<CopyField>(tab, "tokenField"), "copyButton")->click();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text().toStdString(), first);
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), "secret");

    // A second key (empty name) replaces the token in the banner; Done drops it.
    child<QPushButton>(tab, "createButton")->click();
    ASSERT_TRUE(tab.revealedToken());
    const std::string second = tab.revealedToken()->toStdString();
    EXPECT_NE(second, first);
    child<QPushButton>(tab, "doneButton")->click();
    EXPECT_FALSE(tab.revealedToken());
    EXPECT_EQ(child<CopyField>(tab, "tokenField")->value(), "");

    // The list, oldest first, with prefix and date.
    auto rows = tab.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->nameText(), "CLI");
    EXPECT_EQ(rows[1]->nameText(), "Untitled key");
    EXPECT_TRUE(rows[0]->detailText().startsWith(QString::fromStdString(first.substr(0, 12)) +
                                                 QStringLiteral("\u2026  \u00B7  created ")));
    EXPECT_FALSE(tab.showsEmptyNote());

    // Disable the first key: written, and refused by the gateway at its next start.
    child<SwitchToggle>(*rows[0], "enabledSwitch")->click();
    EXPECT_FALSE(localKeys().keys()[0].enabled);
    EXPECT_FALSE(keysOnDisk()[0].at("enabled").as_bool());
    EXPECT_FALSE(child<SwitchToggle>(*tab.rows()[0], "enabledSwitch")->isChecked());

    auto& server = m_env.environment.server();
    const auto serve = [&] {
        const int port = velmo::test::freeLoopbackPort();
        m_env.settings().setServerPort(port);
        server.start();
        EXPECT_TRUE(
            spinUntil([&] { return server.state().kind != ServerController::State::Kind::starting; }));
        EXPECT_EQ(server.state(), ServerController::State::running(port));
        return port;
    };
    const auto stop = [&] {
        server.toggle();
        EXPECT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::stopped; }));
    };
    int port = serve();
    std::string answer = getModels(port, first);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    EXPECT_NE(answer.find("This API key has been revoked."), std::string::npos) << answer;
    EXPECT_TRUE(getModels(port, second).starts_with("HTTP/1.1 200"));
    stop();

    // Revoke it: gone from the list and the file; unknown to the gateway at its next start.
    child<QPushButton>(*tab.rows()[0], "revokeButton")->click();
    ASSERT_EQ(tab.rows().size(), 1u);
    EXPECT_EQ(tab.rows()[0]->nameText(), "Untitled key");
    ASSERT_EQ(keysOnDisk().size(), 1u);
    EXPECT_EQ(keysOnDisk()[0].at("name").as_string(), "Untitled key");
    port = serve();
    answer = getModels(port, first);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    EXPECT_NE(answer.find("Invalid API key."), std::string::npos) << answer;
    stop();

    // Revoking the last key brings back the note.
    child<QPushButton>(*tab.rows()[0], "revokeButton")->click();
    EXPECT_TRUE(tab.rows().empty());
    EXPECT_TRUE(tab.showsEmptyNote());
    EXPECT_TRUE(keysOnDisk().empty());
}

TEST_F(KeysViewTest, TheOneTimeTokenLeavesOnlyThroughItsCopyButton) {
    auto& tab = localTab();
    child<QPushButton>(tab, "createButton")->click();
    ASSERT_TRUE(tab.revealedToken());
    const QString token = *tab.revealedToken();
    auto* field = tab.findChild<velmo::ui::CopyField*>(QStringLiteral("tokenField"));
    ASSERT_NE(field, nullptr);
    auto* label = field->findChild<velmo::ui::ElidedLabel*>();
    ASSERT_NE(label, nullptr);

    // Shown, but not selectable (no selection, no Ctrl+C), and no tooltip even when shortened.
    EXPECT_EQ(label->fullText(), token);
    EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
    label->resize(60, label->height());
    EXPECT_NE(label->text(), token);
    EXPECT_TRUE(label->toolTip().isEmpty());

    // Done wipes the characters every copy of the token shares.
    const QString held = token;
    child<QPushButton>(tab, "doneButton")->click();
    EXPECT_EQ(held, QString(held.size(), QChar(u'\0')));
    EXPECT_TRUE(label->fullText().isEmpty());
    EXPECT_TRUE(field->value().isEmpty());
}

TEST_F(KeysViewTest, LeavingTheLocalTabDropsTheToken) {
    auto& tab = localTab();
    child<QPushButton>(tab, "createButton")->click();
    ASSERT_TRUE(tab.revealedToken());
    m_view.setTab(KeysView::Tab::provider);
    EXPECT_FALSE(localTab().revealedToken());
    EXPECT_TRUE(child<QWidget>(localTab(), "tokenBanner")->isHidden());
}

TEST_F(KeysViewTest, FailedSavesAreShownAndNothingLooksDone) {
    // A vault that cannot be read: its error is shown, and a save keeps the draft and shows why.
    const fs::path vaultFile = vault().store().vaultURL();
    fs::create_directories(vaultFile.parent_path());
    std::ofstream(vaultFile, std::ios::binary) << "damaged";
    vault().refresh();
    auto* vaultError = child<StoreErrorBanner>(providerTab(), "errorBanner");
    EXPECT_FALSE(vaultError->message().isEmpty());
    saveKey(ProviderID::openai, "sk-lost?");
    EXPECT_TRUE(vaultError->message().startsWith("The key was not saved."))
        << vaultError->message().toStdString();
    EXPECT_EQ(row(ProviderID::openai).draft(), "sk-lost?");
    EXPECT_EQ(row(ProviderID::openai).statusText(), "No key");
    EXPECT_EQ(readAll(vaultFile), "damaged");

    // Local keys whose file cannot be written: no banner, no change, the error shown.
    auto& tab = localTab();
    child<QLineEdit>(tab, "nameField")->setText("laptop");
    child<QPushButton>(tab, "createButton")->click();
    ASSERT_EQ(tab.rows().size(), 1u);
    child<QPushButton>(tab, "doneButton")->click();
    EXPECT_TRUE(child<StoreErrorBanner>(tab, "errorBanner")->message().isEmpty());
    fs::remove_all(localKeys().persistence().rootDirectory());

    child<QLineEdit>(tab, "nameField")->setText("phone");
    child<QPushButton>(tab, "createButton")->click();
    EXPECT_FALSE(tab.revealedToken());
    EXPECT_EQ(child<QLineEdit>(tab, "nameField")->text(), "phone");
    EXPECT_EQ(tab.rows().size(), 1u);
    const QString message = child<StoreErrorBanner>(tab, "errorBanner")->message();
    EXPECT_NE(message.indexOf("could not be saved"), -1) << message.toStdString();

    auto* laptop = tab.rows()[0];
    child<SwitchToggle>(*laptop, "enabledSwitch")->click();
    EXPECT_TRUE(child<SwitchToggle>(*laptop, "enabledSwitch")->isChecked());
    EXPECT_TRUE(localKeys().keys()[0].enabled);
    child<QPushButton>(*laptop, "revokeButton")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.rows().size(), 1u);

    // Once the folder is back the next change goes through and the error goes.
    fs::create_directories(localKeys().persistence().rootDirectory());
    child<QPushButton>(*tab.rows()[0], "revokeButton")->click();
    EXPECT_TRUE(tab.rows().empty());
    EXPECT_TRUE(child<StoreErrorBanner>(tab, "errorBanner")->message().isEmpty());
}

// Return on a button that takes its own row away (a local key's Revoke, a provider key's Remove)
// does that; the focus then lies where a second Return changes nothing, and shows there. Qt gave it
// to the next control of the chain: the next key's switch, which the second Return turned off.
TEST_F(KeysViewTest, ReturnOnARowsOwnRemovalLeavesTheFocusWhereReturnChangesNothing) {
    // The application's style gives buttons and switches their Return key, as in the running app.
    if (!qobject_cast<velmo::ui::VelmoStyle*>(QApplication::style()))
        QApplication::setStyle(new velmo::ui::VelmoStyle());
    m_view.setAttribute(Qt::WA_DontShowOnScreen);
    m_view.resize(900, 700);
    m_view.show();
    QApplication::setActiveWindow(&m_view);
    m_view.setAttribute(Qt::WA_KeyboardFocusChange);  // as after any Tab
    const auto pressReturn = [](QWidget* on) {
        QTest::keyClick(on, Qt::Key_Return);
        QTest::qWait(300);  // a click from the keyboard lands after its pressed look
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto focusIsHarmless = [](const QWidget& expected) {
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, &expected) << (focus ? focus->metaObject()->className() : "no focus");
        return focus && focus->isVisible();
    };

    // Revoke, then Return again: the other key stays as it was, enabled.
    auto& tab = localTab();
    ASSERT_TRUE(localKeys().create("first"));
    ASSERT_TRUE(localKeys().create("second"));
    QCoreApplication::processEvents();  // the new rows show (and take the style's keys) as in the app
    auto* revoke = child<QPushButton>(*tab.rows().front(), "revokeButton");
    revoke->setFocus(Qt::TabFocusReason);
    pressReturn(revoke);
    ASSERT_EQ(localKeys().keys().size(), 1u);
    EXPECT_EQ(localKeys().keys().front().name, "second");
    ASSERT_TRUE(focusIsHarmless(tab));
    pressReturn(QApplication::focusWidget());
    auto disk = keysOnDisk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_TRUE(disk[0].at("enabled").as_bool());
    // The last key too: the list stays, empty.
    pressReturn(child<QPushButton>(*tab.rows().front(), "revokeButton"));
    EXPECT_TRUE(localKeys().keys().empty());

    // Remove, then Return again: the next provider's stored key keeps its form (no Replace), the
    // removed one's field waits empty.
    m_view.setTab(KeysView::Tab::provider);
    saveKey(ProviderID::openai, "sk-openai-1234");
    saveKey(ProviderID::anthropic, "sk-ant-5678");
    auto* remove = child<QPushButton>(row(ProviderID::openai), "removeButton");
    remove->setFocus(Qt::TabFocusReason);
    pressReturn(remove);
    EXPECT_FALSE(vault().redactedKeys().contains(ProviderID::openai));
    ASSERT_TRUE(focusIsHarmless(*child<QLineEdit>(row(ProviderID::openai), "draftField")));
    pressReturn(QApplication::focusWidget());
    EXPECT_TRUE(vault().redactedKeys().contains(ProviderID::anthropic));
    EXPECT_TRUE(row(ProviderID::anthropic).showsStoredForm());
    EXPECT_FALSE(row(ProviderID::openai).showsStoredForm());

    // Save and Replace hide their own form too: the focus goes to the form that shows.
    auto* draft = child<QLineEdit>(row(ProviderID::openai), "draftField");
    draft->setText("sk-openai-9999");
    auto* save = child<QPushButton>(row(ProviderID::openai), "saveButton");
    save->setFocus(Qt::TabFocusReason);
    pressReturn(save);
    ASSERT_TRUE(focusIsHarmless(*child<QPushButton>(row(ProviderID::openai), "replaceButton")));
    pressReturn(QApplication::focusWidget());  // Replace: the field to type the new key in
    EXPECT_TRUE(row(ProviderID::openai).editing());
    EXPECT_TRUE(focusIsHarmless(*draft));
    EXPECT_TRUE(vault().redactedKeys().contains(ProviderID::openai));
}

// One deliberate press of "Create key" makes one key, whose token the banner shows with its name: a
// double-click (as Qt delivers it from the window system), a burst of quick clicks, Space or
// Return pressed three times. Qt took the second press of a double-click as another click on the
// button, which kept the focus: two keys, the first one's token never shown.
TEST_F(KeysViewTest, OneDeliberatePressOnCreateKeyMakesOneKeyNamedInTheBanner) {
    if (!qobject_cast<velmo::ui::VelmoStyle*>(QApplication::style()))
        QApplication::setStyle(new velmo::ui::VelmoStyle());
    m_view.resize(900, 700);
    m_view.show();
    QApplication::setActiveWindow(&m_view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    auto& tab = localTab();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // laid out
    auto* create = child<QPushButton>(tab, "createButton");
    auto* name = child<QLineEdit>(tab, "nameField");
    // A press and a release sent to the button at `at` ms, as the window system stamps them.
    const auto clickAt = [create](quint64 at) {
        const QPointF inside(create->rect().center());
        QMouseEvent press(QEvent::MouseButtonPress, inside, create->mapToGlobal(inside), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        press.setTimestamp(at);
        QSpontaneKeyEvent::setSpontaneous(&press);  // as from the window system: it takes the focus
        QApplication::sendEvent(create, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, create->mapToGlobal(inside), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        release.setTimestamp(at + 60);
        QSpontaneKeyEvent::setSpontaneous(&release);
        QApplication::sendEvent(create, &release);
    };
    const auto press = [](Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QTest::qWait(300);  // a click from the keyboard lands after its pressed look
        }
    };
    const struct {
        const char* how;
        std::function<void()> press;
    } cases[] = {
        {"double-click",
         [&] {
             QWindow* window = m_view.windowHandle();
             QTest::mouseDClick(window, Qt::LeftButton, {}, create->mapTo(&m_view, create->rect().center()));
         }},
        {"three quick clicks",
         [&] {
             create->setFocus(Qt::MouseFocusReason);  // as the first press gives it
             for (quint64 at : {100000u, 100250u, 100500u}) clickAt(at);
         }},
        {"Space three times",
         [&] {
             create->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Space, 3);
         }},
        {"Return three times",
         [&] {
             create->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Return, 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        while (!localKeys().keys().empty()) ASSERT_TRUE(localKeys().revoke(localKeys().keys().front().id));
        name->setText(QStringLiteral("CLI"));
        c.press();
        ASSERT_EQ(localKeys().keys().size(), 1u);
        const auto disk = keysOnDisk();
        ASSERT_EQ(disk.size(), 1u);
        EXPECT_EQ(disk[0].at("name").as_string(), "CLI");
        ASSERT_TRUE(tab.revealedToken());
        EXPECT_EQ(disk[0].at("tokenHash").as_string(),
                  velmo::core::APIKeyRecord::hash(tab.revealedToken()->toStdString()));
        EXPECT_EQ(tab.revealedKeyName(), "CLI");
        EXPECT_EQ(child<velmo::ui::ElidedLabel>(tab, "tokenKeyName")->text(), "CLI");
        // The next Space or Return copies the token; it makes no key.
        EXPECT_EQ(QApplication::focusWidget(), child<CopyField>(tab, "tokenField")->copyButton());
    }

    // Two clicks that are not one burst are two deliberate presses: the banner shows the second key
    // (named as the store names a key with no name) and says so.
    while (!localKeys().keys().empty()) ASSERT_TRUE(localKeys().revoke(localKeys().keys().front().id));
    name->setText(QStringLiteral("CLI"));
    clickAt(200000);
    clickAt(202000);
    ASSERT_EQ(localKeys().keys().size(), 2u);
    EXPECT_EQ(tab.revealedKeyName(), "Untitled key");
    EXPECT_EQ(velmo::core::APIKeyRecord::hash(tab.revealedToken()->toStdString()),
              localKeys().keys().back().tokenHash);

    // "Done" takes the banner away; the focus stays where a second Return changes nothing (Qt gave
    // it to the first key's switch, which that Return turned off).
    auto* done = child<QPushButton>(tab, "doneButton");
    done->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return, 2);
    EXPECT_FALSE(tab.revealedToken());
    EXPECT_EQ(QApplication::focusWidget(), &tab);
    for (const auto& key : keysOnDisk()) EXPECT_TRUE(key.at("enabled").as_bool());
}

// A key name far wider than the window (288 characters at the largest text size) is shortened in
// the middle in its row and in the banner, read whole in its tooltip and by a screen reader, and
// every row's switch and "Revoke" and the banner's "Done" stay inside the window. The name used to
// set the page's width: 2,600 px in a 1,280 px window, with those controls beyond its edge.
TEST_F(KeysViewTest, ALongKeyNameLeavesEveryControlInTheWindow) {
    velmo::ui::Theme theme(&m_env.environment.appearance(), std::make_unique<NoDesktop>());
    m_env.environment.appearance().setFontSize(16);
    QString longName;
    while (longName.size() < 288) longName += QStringLiteral("Nightly-deploy-bot-of-the-staging-cluster-");
    longName.truncate(288);
    ASSERT_TRUE(localKeys().create("CLI"));
    auto& tab = localTab();
    child<QLineEdit>(tab, "nameField")->setText(longName);
    child<QPushButton>(tab, "createButton")->click();
    m_view.resize(velmo::ui::MainWindow::kDefaultWidth - velmo::ui::Navigator::kWidth - 1,
                  velmo::ui::MainWindow::kDefaultHeight);
    m_view.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

    const QRect window = m_view.rect();
    const auto inWindow = [&](const QWidget* w) {
        const QRect at(w->mapTo(&m_view, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window.contains(at)) << w->objectName().toStdString() << " at " << at.x() << "," << at.y()
                                         << " " << at.width() << "×" << at.height();
    };
    inWindow(child<QPushButton>(tab, "doneButton"));
    const auto rows = tab.rows();
    ASSERT_EQ(rows.size(), 2u);
    for (auto* row : rows) {
        inWindow(child<SwitchToggle>(*row, "enabledSwitch"));
        inWindow(child<QPushButton>(*row, "revokeButton"));
    }
    const auto readWhole = [&](velmo::ui::ElidedLabel* label) {
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(u'\u2026')) << label->text().toStdString();
        EXPECT_EQ(label->toolTip().toStdString(), longName.toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Name).toStdString(), longName.toStdString());
    };
    readWhole(child<velmo::ui::ElidedLabel>(*rows[1], "keyName"));
    readWhole(child<velmo::ui::ElidedLabel>(tab, "tokenKeyName"));
    EXPECT_EQ(rows[1]->nameText().toStdString(), longName.toStdString());
    m_env.environment.appearance().setFontSize(velmo::core::kDefaultFontSize);
}
