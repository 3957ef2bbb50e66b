#include "ui/models/ModelsView.h"

#include "app/KeyVaultStore.h"
#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "core/SecureKeyStore.h"
#include "core/text/Concat.h"
#include "support/MockUpstream.h"
#include "support/TempDir.h"
#include "ui/components/CopyButton.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/SwitchToggle.h"
#include "ui/models/AliasEditor.h"
#include "ui/models/ChainEditor.h"
#include "ui/models/ModelRow.h"
#include "ui/models/StarButton.h"
#include "ui/shell/ScreenFactory.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <boost/json/parse.hpp>

#include <QLabel>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using velmo::app::RouterConfigStore;
using velmo::app::ServerController;
using velmo::core::AIModel;
using velmo::core::ProviderID;
using velmo::test::MockRequest;
using velmo::test::MockResponse;
using velmo::test::MockUpstream;
using velmo::test::readAll;
using velmo::test::ScopedEnv;
using velmo::test::spinUntil;
using velmo::ui::AliasEditor;
using velmo::ui::ChainEditor;
using velmo::ui::ModelRow;
using velmo::ui::ModelsView;
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

class Models : public ::testing::Test {
protected:
    velmo::test::TestEnvironment m_env;
    std::unique_ptr<ModelsView> m_view = makeView();

    std::unique_ptr<ModelsView> makeView() {
        return std::make_unique<ModelsView>(m_env.environment.catalog(), routerConfig(), server());
    }
    RouterConfigStore& routerConfig() { return m_env.environment.routerConfig(); }
    ServerController& server() { return m_env.environment.server(); }
    std::vector<AIModel> catalog() { return m_env.environment.catalog().all(); }
    ModelRow& row(const std::string& id) {
        ModelRow* found = m_view->row(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
    std::vector<std::string> shownIDs() { return m_view->shownIDs(); }
    // "router-config.json" as written.
    bj::object configOnDisk() {
        return bj::parse(readAll(routerConfig().persistence().fileURL(
                             velmo::core::PersistenceService::kRouterConfigFile)))
            .as_object();
    }
    static std::vector<std::string> strings(const bj::value& array) {
        std::vector<std::string> out;
        for (const auto& v : array.as_array()) out.emplace_back(v.as_string());
        return out;
    }
    // Starts the in-app server on a free port and waits until it runs; gives the port.
    int startServer() {
        const int port = velmo::test::freeLoopbackPort();
        m_env.settings().setServerPort(port);
        server().start();
        EXPECT_TRUE(
            spinUntil([&] { return server().state().kind != ServerController::State::Kind::starting; }));
        EXPECT_EQ(server().state(), ServerController::State::running(port));
        return port;
    }
    void stopServer() {
        server().toggle();
        EXPECT_TRUE(
            spinUntil([&] { return server().state().kind == ServerController::State::Kind::stopped; }));
    }
};

std::vector<std::string> namespacedIDs(const std::vector<AIModel>& all,
                                       const std::vector<std::size_t>& positions) {
    std::vector<std::string> ids;
    for (std::size_t i : positions) ids.push_back(all[i].namespacedID());
    return ids;
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request to the gateway on loopback, read to the end (the connection is closed after it).
HttpAnswer request(int port, const std::string& method, const std::string& path,
                   const std::string& body = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{30, 0};  // only keeps a broken server from hanging the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!body.empty())
            text +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    HttpAnswer result;
    if (answer.size() > 12 && answer.starts_with("HTTP/1.1 ")) result.status = std::stoi(answer.substr(9, 3));
    if (const auto end = answer.find("\r\n\r\n"); end != std::string::npos)
        result.body = answer.substr(end + 4);
    return result;
}

// The search and the provider filter over the built-in catalog.
TEST_F(Models, FilterAndSearchOverTheCatalog) {
    const auto all = catalog();
    ASSERT_EQ(all.size(), 170u);
    const auto ids = [&](std::optional<ProviderID> provider, const char* search) {
        return namespacedIDs(all, ModelsView::filter(all, provider, QString::fromUtf8(search), {}));
    };
    const auto count = [&](std::optional<ProviderID> provider, const char* search) {
        return ids(provider, search).size();
    };
    const auto providerCount = [&](ProviderID p) {
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const AIModel& m) { return m.provider == p; }));
    };

    // Nothing narrows: the whole catalog in catalog order.
    std::vector<std::string> everything;
    for (const auto& m : all) everything.push_back(m.namespacedID());
    EXPECT_EQ(ids(std::nullopt, ""), everything);

    struct Case {
        std::optional<ProviderID> provider;
        const char* search;
        std::size_t expected;
    };
    const Case cases[] = {
        {std::nullopt, "XAI/GROK", 5},                // case ignored, provider prefix included
        {std::nullopt, "no-such-model-anywhere", 0},  // nothing: the list stays empty
        {ProviderID::anthropic, "", providerCount(ProviderID::anthropic)},
        {ProviderID::perplexity, "sonar", providerCount(ProviderID::perplexity)},
        {ProviderID::xai, "gpt", 0},  // both must hold
        {std::nullopt, "claudé", 0},  // diacritics count
    };
    for (const Case& c : cases) EXPECT_EQ(count(c.provider, c.search), c.expected) << c.search;
    for (const auto& id : ids(std::nullopt, "XAI/GROK")) EXPECT_TRUE(id.starts_with("xai/")) << id;

    // "openai/" keeps every OpenAI row and the rows of other providers whose own id holds it.
    const auto openai = ids(std::nullopt, "openai/");
    EXPECT_GT(openai.size(), providerCount(ProviderID::openai));
    EXPECT_NE(std::find(openai.begin(), openai.end(), "together/openai/gpt-oss-20b"), openai.end());
    for (const auto& m : all) {
        if (m.provider != ProviderID::openai) continue;
        EXPECT_NE(std::find(openai.begin(), openai.end(), m.namespacedID()), openai.end()) << m.id;
    }

    // A display name matches too ("Opus" is in names, "opus" in ids; both match either way).
    EXPECT_EQ(count(std::nullopt, "Claude Opus 5"), ids(std::nullopt, "claude opus 5").size());
    EXPECT_GT(count(std::nullopt, "Claude Opus 5"), 0u);

    // One blank: only rows with a blank in their namespaced id or display name (the text as typed).
    const auto blank = ids(std::nullopt, " ");
    EXPECT_FALSE(blank.empty());
    for (const auto& id : blank) {
        const auto& m =
            *std::find_if(all.begin(), all.end(), [&](const AIModel& x) { return x.namespacedID() == id; });
        EXPECT_TRUE(id.find(' ') != std::string::npos || m.displayName.find(' ') != std::string::npos) << id;
    }
    EXPECT_LT(count(std::nullopt, " grok"), count(std::nullopt, "grok"));
}

TEST_F(Models, FavouritesComeFirstInCatalogOrder) {
    const auto all = catalog();
    const std::string early = all[3].namespacedID();
    const std::string late = all[150].namespacedID();
    const auto ordered = namespacedIDs(all, ModelsView::filter(all, std::nullopt, {}, {late, early}));
    ASSERT_EQ(ordered.size(), all.size());
    EXPECT_EQ(ordered[0], early);
    EXPECT_EQ(ordered[1], late);
    EXPECT_EQ(ordered[2], all[0].namespacedID());
    EXPECT_EQ(ordered[5], all[4].namespacedID());

    // The star writes the file and moves the row into the top group at once; again, back out.
    EXPECT_EQ(shownIDs().front(), all[0].namespacedID());
    row(late).starButton()->click();
    EXPECT_EQ(shownIDs().front(), late);
    EXPECT_EQ(strings(configOnDisk().at("favoriteIDs")), std::vector<std::string>{late});
    EXPECT_TRUE(row(late).starButton()->isFavorite());
    EXPECT_EQ(row(late).starButton()->opacity(), 1.0);
    row(late).starButton()->click();
    EXPECT_EQ(shownIDs().front(), all[0].namespacedID());
    EXPECT_TRUE(strings(configOnDisk().at("favoriteIDs")).empty());
    EXPECT_EQ(row(late).starButton()->opacity(), 0.25);
}

// The header, the search field and the picker; the count line never follows the filter.
TEST_F(Models, HeaderSearchAndPicker) {
    EXPECT_EQ(m_view->countLine(), "170 models across 12 providers");
    EXPECT_EQ(shownIDs().size(), 170u);
    QTest::keyClicks(m_view->searchField(), QStringLiteral("xai/grok"));
    EXPECT_EQ(shownIDs().size(), 5u);
    m_view->setProviderFilter(ProviderID::openai);
    EXPECT_TRUE(shownIDs().empty());
    m_view->searchField()->clear();
    for (const AIModel& m : m_view->filtered()) EXPECT_EQ(m.provider, ProviderID::openai);
    EXPECT_EQ(m_view->providerPicker()->count(), 13);
    EXPECT_EQ(m_view->providerPicker()->itemText(0), "All providers");
    m_view->setProviderFilter(std::nullopt);
    EXPECT_EQ(shownIDs().size(), 170u);

    // Rows that share a bare id are apart: each keeps its own state.
    ASSERT_NE(m_view->row("qwen/deepseek-v4-flash"), nullptr);
    row("deepseek/deepseek-v4-flash").starButton()->click();
    EXPECT_TRUE(row("deepseek/deepseek-v4-flash").favorite());
    EXPECT_FALSE(row("qwen/deepseek-v4-flash").favorite());

    // Built afresh (as the window does on each visit): empty search, all providers, no sheet.
    m_view->setSearch(QStringLiteral("grok"));
    m_view->showAliases();
    m_view = makeView();
    EXPECT_EQ(m_view->search(), "");
    EXPECT_EQ(m_view->providerFilter(), std::nullopt);
    EXPECT_EQ(m_view->aliasEditor(), nullptr);
    EXPECT_EQ(m_view->chainModel(), std::nullopt);
}

// Rows are built as they come into view and kept: searching and scrolling place them again.
TEST_F(Models, RowsAreBuiltWhenInViewAndKept) {
    m_view->resize(1000, 700);
    m_view->show();
    ASSERT_TRUE(spinUntil([&] { return m_view->list()->viewport()->height() > 300; }));
    QCoreApplication::processEvents();
    const std::size_t inView = m_view->builtRowCount();
    EXPECT_GT(inView, 3u);
    EXPECT_LT(inView, 40u);
    const auto first = shownIDs().front();
    const ModelRow* firstRow = m_view->row(first);
    EXPECT_TRUE(firstRow->isVisible());
    EXPECT_EQ(firstRow->y(), 0);

    // A search shows the matching rows at the top; clearing it puts the same widgets back.
    m_view->setSearch(QStringLiteral("sonar"));
    EXPECT_FALSE(firstRow->isVisible());
    ModelRow* sonar = m_view->row(shownIDs().front());
    EXPECT_TRUE(sonar->isVisible());
    EXPECT_EQ(sonar->y(), 0);
    m_view->setSearch(QString());
    EXPECT_EQ(m_view->row(first), firstRow);
    EXPECT_TRUE(firstRow->isVisible());
    EXPECT_FALSE(sonar->isVisible());

    // Scrolled to the end: the last rows are placed, the first hidden; every row has one height.
    auto* bar = m_view->list()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ModelRow* last = m_view->row(shownIDs().back());
    EXPECT_TRUE(last->isVisible());
    EXPECT_FALSE(firstRow->isVisible());
    EXPECT_EQ(last->y() + last->height(), m_view->list()->widget()->height());
    EXPECT_EQ(last->height(), firstRow->height());
    EXPECT_EQ(last->y(), (static_cast<int>(shownIDs().size()) - 1) * firstRow->height());
    EXPECT_LT(m_view->builtRowCount(), 100u);
}

TEST_F(Models, RowTextsBadgesAndHover) {
    auto& gpt = row("openai/gpt-5.1");
    EXPECT_EQ(gpt.contextText(), "400K ctx");
    EXPECT_EQ(gpt.pricesText(), "$1.25 / $10.00");
    EXPECT_EQ(gpt.badgeLabels(), (QStringList{"VISION", "TOOLS", "REASONING"}));
    EXPECT_EQ(row("perplexity/sonar").badgeLabels(), (QStringList{"FEATURED", "SEARCH"}));
    EXPECT_EQ(row("openai/gpt-4o").badgeLabels(), (QStringList{"LEGACY", "VISION", "TOOLS"}));

    // A chain of three shows CHAIN +3, hovered or not; clearing it removes the badge.
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {"a/x", "b/y", "c/z"}));
    EXPECT_TRUE(gpt.badgeLabels().contains("CHAIN +3"));
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {}));
    EXPECT_FALSE(gpt.badgeLabels().join(',').contains("CHAIN"));

    // Hover: copy button and "Fallbacks…", the star at full opacity; gone when the pointer leaves.
    EXPECT_TRUE(gpt.copyButton()->isHidden());
    EXPECT_TRUE(gpt.fallbacksButton()->isHidden());
    gpt.setHovering(true);
    EXPECT_FALSE(gpt.copyButton()->isHidden());
    EXPECT_EQ(gpt.copyButton()->value(), "openai/gpt-5.1");
    EXPECT_FALSE(gpt.fallbacksButton()->isHidden());
    EXPECT_EQ(gpt.starButton()->opacity(), 1.0);
    gpt.setHovering(false);
    EXPECT_TRUE(gpt.fallbacksButton()->isHidden());
    EXPECT_EQ(gpt.starButton()->opacity(), 0.25);
}

TEST_F(Models, KeyboardFocusOpensTheRowsHoverControlsInTabOrder) {
    m_view->resize(1000, 700);
    m_view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    ModelRow& gpt = row(shownIDs().front());
    gpt.starButton()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(gpt.copyButton()->isHidden());
    EXPECT_FALSE(gpt.fallbacksButton()->isHidden());
    const QWidget* order[] = {gpt.copyButton(), gpt.fallbacksButton(), gpt.enableSwitch()};
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    m_view->searchField()->setFocus(Qt::TabFocusReason);  // the focus leaves the row
    EXPECT_TRUE(gpt.copyButton()->isHidden());
    EXPECT_TRUE(gpt.fallbacksButton()->isHidden());
}

TEST_F(Models, EnableSwitchWritesTheFile) {
    auto& gpt = row("openai/gpt-4o");
    EXPECT_TRUE(gpt.enableSwitch()->isChecked());
    EXPECT_EQ(gpt.enableSwitch()->toolTip(), "Enabled");
    gpt.enableSwitch()->click();
    EXPECT_EQ(strings(configOnDisk().at("disabledIDs")), std::vector<std::string>{"openai/gpt-4o"});
    EXPECT_TRUE(gpt.disabled());
    EXPECT_FALSE(gpt.enableSwitch()->isChecked());
    EXPECT_EQ(gpt.enableSwitch()->toolTip(), "Disabled — 404s through the API");
    EXPECT_TRUE(gpt.idLabel()->font().strikeOut());
    gpt.enableSwitch()->click();
    EXPECT_TRUE(strings(configOnDisk().at("disabledIDs")).empty());
    EXPECT_FALSE(gpt.idLabel()->font().strikeOut());
    EXPECT_EQ(gpt.enableSwitch()->toolTip(), "Enabled");
}

TEST_F(Models, RoutingNoticeWhileTheServerRuns) {
    ASSERT_TRUE(routerConfig().toggleFavorite("openai/gpt-5.1"));
    EXPECT_FALSE(m_view->noticeShown());
    startServer();
    EXPECT_FALSE(m_view->noticeShown());  // favourites do not route
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-5.1"));
    EXPECT_TRUE(m_view->noticeShown());
    ASSERT_TRUE(routerConfig().removeAlias("fast"));
    EXPECT_FALSE(m_view->noticeShown());
    row("openai/gpt-4o").enableSwitch()->click();
    EXPECT_TRUE(m_view->noticeShown());
    stopServer();
    EXPECT_FALSE(m_view->noticeShown());
    // Starting shows it even though nothing changed since.
    startServer();
    EXPECT_TRUE(m_view->noticeShown());
    stopServer();
}

TEST_F(Models, AliasValidationAndOrder) {
    struct Case {
        const char* alias;
        const char* target;
        bool addable;
    };
    const Case cases[] = {
        {"fast", "openai/gpt-5.1", true},
        {"  fast\t", "openai/gpt-5.1", true},
        {"", "openai/gpt-5.1", false},
        {" \t ", "openai/gpt-5.1", false},
        {"\u00A0\u2003", "openai/gpt-5.1", false},  // Unicode space separators
        {"\n", "openai/gpt-5.1", true},             // a line break is not white space here
        {"fast", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AliasEditor::canAdd(QString::fromUtf8(c.alias), QString::fromUtf8(c.target)), c.addable)
            << c.alias << " / " << c.target;

    // Scalar-value order: upper case first; canonically equivalent spellings sort alike.
    const std::map<std::string, std::string> aliases{{"fast", "t"},     {"Fast", "t"},    {"b", "t"},
                                                     {"e\u0301x", "t"}, {"\u00E9a", "t"}, {"Z", "t"}};
    EXPECT_EQ(AliasEditor::sortedAliases(aliases),
              (std::vector<std::string>{"Fast", "Z", "b", "fast", "\u00E9a", "e\u0301x"}));
}

TEST_F(Models, AliasEditorWritesThroughTheStore) {
    m_view->aliasesButton()->click();
    AliasEditor* editor = m_view->aliasEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->showsEmptyNote());
    EXPECT_FALSE(editor->addButton()->isEnabled());
    EXPECT_EQ(editor->targetPicker()->count(), 171);
    EXPECT_EQ(editor->targetPicker()->itemText(0), "Choose a model…");

    const auto add = [&](const QString& alias, const QString& target) {
        editor->aliasField()->setText(alias);
        editor->targetPicker()->setCurrentIndex(editor->targetPicker()->findData(target));
        EXPECT_TRUE(editor->addButton()->isEnabled()) << alias.toStdString();
        editor->addButton()->click();
    };
    add(QStringLiteral("  fast "), QStringLiteral("openai/gpt-4o"));
    EXPECT_FALSE(editor->showsEmptyNote());
    EXPECT_EQ(editor->aliasField()->text(), "");
    EXPECT_EQ(editor->targetPicker()->currentIndex(), 0);
    EXPECT_FALSE(editor->addButton()->isEnabled());
    add(QStringLiteral("Fast"), QStringLiteral("anthropic/claude-opus-5"));
    add(QStringLiteral("fast"), QStringLiteral("openai/gpt-5.1"));  // replaces the target
    EXPECT_EQ(editor->entries(), (QStringList{"Fast → anthropic/claude-opus-5", "fast → openai/gpt-5.1"}));
    const auto onDisk = configOnDisk().at("aliases").as_object();
    EXPECT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk.at("fast").as_string(), "openai/gpt-5.1");

    // Choosing the placeholder again disables Add.
    editor->aliasField()->setText(QStringLiteral("x"));
    editor->targetPicker()->setCurrentIndex(5);
    EXPECT_TRUE(editor->addButton()->isEnabled());
    editor->targetPicker()->setCurrentIndex(0);
    EXPECT_FALSE(editor->addButton()->isEnabled());

    // Remove at once; a target outside the catalog is listed and removable like any other.
    ASSERT_TRUE(routerConfig().setAlias("old", "gone/model"));
    EXPECT_TRUE(editor->entries().contains("old → gone/model"));
    editor->removeButton(QStringLiteral("old"))->click();
    editor->removeButton(QStringLiteral("Fast"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->entries(), (QStringList{"fast → openai/gpt-5.1"}));
    EXPECT_EQ(configOnDisk().at("aliases").as_object().size(), 1u);

    // Many entries: the list stops growing at its limit.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(
            routerConfig().setAlias(velmo::core::text::concat({"a", std::to_string(i)}), "openai/gpt-5.1"));
    EXPECT_EQ(editor->listArea()->maximumHeight(), AliasEditor::kListMaxHeight);

    editor->doneButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view->aliasEditor(), nullptr);
}

// The title and the description of both sheets stay one layout spacing (16 px) apart, the wrapped
// description as tall as the lines it shows, also in a sheet taller than its content.
TEST_F(Models, SheetsKeepTheirTitleAndDescriptionTogether) {
    ASSERT_TRUE(
        routerConfig().setChain("openai/gpt-5.1", {"anthropic/claude-opus-5", "gemini/gemini-2.5-pro"}));
    m_view->resize(1000, 700);
    m_view->show();
    m_view->aliasesButton()->click();
    auto& gpt = row("openai/gpt-5.1");
    gpt.setHovering(true);
    gpt.fallbacksButton()->click();
    for (QDialog* sheet : std::initializer_list<QDialog*>{m_view->aliasEditor(), m_view->chainEditor()}) {
        ASSERT_NE(sheet, nullptr);
        QCoreApplication::processEvents();
        QLabel* title = nullptr;
        QLabel* description = nullptr;
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            if (label->text() == sheet->windowTitle()) title = label;
            if (label->wordWrap() && label->textFormat() == Qt::RichText && !description) description = label;
        }
        ASSERT_NE(title, nullptr);
        ASSERT_NE(description, nullptr);
        sheet->resize(sheet->width(), sheet->height() + 120);  // asked to be taller than its content
        QCoreApplication::processEvents();
        EXPECT_EQ(description->y() - title->geometry().bottom() - 1, 16)
            << sheet->windowTitle().toStdString();
        EXPECT_EQ(description->height(), description->heightForWidth(description->width()))
            << sheet->windowTitle().toStdString();
    }
}

TEST_F(Models, ChainMovesAsTheListSays) {
    const std::vector<std::string> chain{"a", "b", "c", "d", "e"};
    struct Case {
        std::vector<int> offsets;
        int destination;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{0}, 2, {"b", "a", "c", "d", "e"}},
        {{0}, 5, {"b", "c", "d", "e", "a"}},
        {{4}, 0, {"e", "a", "b", "c", "d"}},
        {{1, 3}, 0, {"b", "d", "a", "c", "e"}},
        {{3, 1}, 5, {"a", "c", "e", "b", "d"}},
        {{2}, 2, chain},
        {{2}, 3, chain},
        {{0, 4}, 2, {"b", "a", "e", "c", "d"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChainEditor::moved(chain, c.offsets, c.destination), c.expected);
}

TEST_F(Models, ChainEditorExclusionsAndSave) {
    ASSERT_TRUE(routerConfig().setChain(
        "openai/gpt-5.1", {"anthropic/claude-opus-5", "openai/gpt-5.1", "anthropic/claude-opus-5"}));
    auto& gpt = row("openai/gpt-5.1");
    gpt.setHovering(true);
    gpt.fallbacksButton()->click();
    ASSERT_EQ(m_view->chainModel(), "openai/gpt-5.1");
    ChainEditor* editor = m_view->chainEditor();
    ASSERT_NE(editor, nullptr);
    // Shown as stored, duplicates and the model's own id included.
    EXPECT_EQ(editor->chainList()->count(), 3);
    EXPECT_EQ(editor->offered().size(), 168);
    EXPECT_FALSE(editor->offered().contains("openai/gpt-5.1"));
    EXPECT_FALSE(editor->offered().contains("anthropic/claude-opus-5"));
    EXPECT_FALSE(editor->addButton()->isEnabled());

    editor->removeRows({0, 1, 2});
    EXPECT_TRUE(editor->offered().contains("anthropic/claude-opus-5"));
    EXPECT_FALSE(editor->offered().contains("openai/gpt-5.1"));  // never the model itself
    for (const char* id : {"deepseek/deepseek-v4-flash", "openai/gpt-4o", "qwen/deepseek-v4-flash"}) {
        ASSERT_TRUE(editor->choose(QString::fromLatin1(id)));
        EXPECT_TRUE(editor->addButton()->isEnabled());
        editor->addButton()->click();
        EXPECT_FALSE(editor->offered().contains(QString::fromLatin1(id)));
        EXPECT_EQ(editor->additionPicker()->currentIndex(), 0);
        EXPECT_FALSE(editor->addButton()->isEnabled());
    }
    editor->moveRows({2}, 0);
    EXPECT_EQ(editor->chainList()->item(0)->text(), "qwen/deepseek-v4-flash");
    // Nothing is stored before Save.
    EXPECT_EQ(routerConfig().config().fallbackChains.at("openai/gpt-5.1").size(), 3u);
    editor->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view->chainModel(), std::nullopt);
    EXPECT_EQ(
        strings(configOnDisk().at("fallbackChains").at("openai/gpt-5.1")),
        (std::vector<std::string>{"qwen/deepseek-v4-flash", "deepseek/deepseek-v4-flash", "openai/gpt-4o"}));
    EXPECT_TRUE(gpt.badgeLabels().contains("CHAIN +3"));

    // Clear + Cancel keeps the stored chain; Clear + Save removes it.
    m_view->editChain("openai/gpt-5.1");
    m_view->chainEditor()->clearButton()->click();
    m_view->chainEditor()->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(routerConfig().config().fallbackChains.at("openai/gpt-5.1").size(), 3u);
    m_view->editChain("openai/gpt-5.1");
    EXPECT_EQ(m_view->chainEditor()->chainList()->count(), 3);
    m_view->chainEditor()->clearButton()->click();
    m_view->chainEditor()->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(configOnDisk().at("fallbackChains").as_object().contains("openai/gpt-5.1"));

    // A model without a chain: Save with the list empty stores no entry and still writes the file.
    const auto file =
        routerConfig().persistence().fileURL(velmo::core::PersistenceService::kRouterConfigFile);
    fs::remove(file);
    m_view->editChain("xai/grok-4.5");
    EXPECT_EQ(m_view->chainEditor()->chainList()->count(), 0);
    m_view->chainEditor()->saveButton()->click();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(configOnDisk().at("fallbackChains").as_object().empty());
}

// A failed save is shown, and the screen and the sheets keep showing what is stored.
TEST_F(Models, AFailedSaveIsShown) {
    EXPECT_EQ(m_view->errorMessage(), "");
    fs::remove_all(routerConfig().persistence().rootDirectory());

    auto& gpt = row("openai/gpt-5.1");
    gpt.starButton()->click();
    EXPECT_FALSE(gpt.favorite());
    EXPECT_FALSE(gpt.starButton()->isFavorite());
    EXPECT_NE(m_view->errorMessage(), "");
    EXPECT_EQ(shownIDs().front(), catalog()[0].namespacedID());
    gpt.enableSwitch()->click();
    EXPECT_TRUE(gpt.enableSwitch()->isChecked());
    EXPECT_FALSE(gpt.disabled());

    m_view->showAliases();
    AliasEditor* aliases = m_view->aliasEditor();
    EXPECT_NE(aliases->errorMessage(), "");
    aliases->aliasField()->setText(QStringLiteral("fast"));
    aliases->targetPicker()->setCurrentIndex(1);
    aliases->addButton()->click();
    EXPECT_TRUE(aliases->showsEmptyNote());
    EXPECT_EQ(aliases->aliasField()->text(), "fast");  // kept for another try
    aliases->doneButton()->click();
    QCoreApplication::processEvents();

    m_view->editChain("openai/gpt-5.1");
    ChainEditor* chain = m_view->chainEditor();
    ASSERT_TRUE(chain->choose(QStringLiteral("openai/gpt-4o")));
    chain->addButton()->click();
    chain->saveButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(m_view->chainEditor(), chain);  // still open, with the copy
    EXPECT_EQ(chain->chain(), std::vector<std::string>{"openai/gpt-4o"});
    EXPECT_NE(chain->errorMessage(), "");
    EXPECT_TRUE(routerConfig().config().fallbackChains.empty());

    // Once the folder is back the save goes through and the error goes.
    fs::create_directories(routerConfig().persistence().rootDirectory());
    chain->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view->chainEditor(), nullptr);
    EXPECT_EQ(m_view->errorMessage(), "");
    EXPECT_TRUE(gpt.badgeLabels().contains("CHAIN +1"));
}

// Edits made on the screen reach the gateway at its next start: the model list, an alias, a
// disabled model and the fallback walk.
TEST_F(Models, EditsReachTheGatewayAtTheNextStart) {
    MockUpstream upstream;
    ScopedEnv openaiOrigin("VELMO_UPSTREAM_OPENAI", upstream.origin().c_str());
    ScopedEnv deepseekOrigin("VELMO_UPSTREAM_DEEPSEEK", upstream.origin().c_str());
    // The gateway opens the vault as this machine's, so the keys are written that way.
    const auto vaultFile = routerConfig().persistence().fileURL(velmo::core::PersistenceService::kVaultFile);
    ASSERT_TRUE(velmo::core::SecureKeyStore(vaultFile).saveKeys(
        {{"openai", "sk-openai"}, {"deepseek", "sk-deepseek"}}));
    upstream.setHandler([](const MockRequest& r) {
        if (r.target == "/v1/chat/completions")  // openai fails
            return MockResponse::json(500, R"({"error":{"message":"boom"}})").withHeader("Retry-After", "0");
        return MockResponse::json(
            200, R"({"id":"d","object":"chat.completion","created":1,"model":"deepseek-v4-flash",)"
                 R"("choices":[{"index":0,"message":{"role":"assistant","content":"from deepseek"},)"
                 R"("finish_reason":"stop"}]})");
    });
    const auto chat = [](const char* model) {
        return std::string(R"({"model":")") + model + R"(","messages":[{"role":"user","content":"hi"}]})";
    };

    // Before any edit the server routes the catalog as it is.
    int port = startServer();
    EXPECT_NE(request(port, "GET", "/v1/models").body.find("\"openai/gpt-4o\""), std::string::npos);
    EXPECT_EQ(request(port, "POST", "/v1/chat/completions", chat("fast")).status, 404);

    // Edit while it runs: the notice shows, the running server is untouched.
    row("openai/gpt-4o").enableSwitch()->click();
    m_view->showAliases();
    m_view->aliasEditor()->aliasField()->setText(QStringLiteral("fast"));
    m_view->aliasEditor()->targetPicker()->setCurrentIndex(
        m_view->aliasEditor()->targetPicker()->findData(QStringLiteral("openai/gpt-5.1")));
    m_view->aliasEditor()->addButton()->click();
    m_view->aliasEditor()->doneButton()->click();
    QCoreApplication::processEvents();
    m_view->editChain("openai/gpt-5.1");
    ASSERT_TRUE(m_view->chainEditor()->choose(QStringLiteral("deepseek/deepseek-v4-flash")));
    m_view->chainEditor()->addButton()->click();
    m_view->chainEditor()->saveButton()->click();
    QCoreApplication::processEvents();
    row("openai/gpt-5.1").starButton()->click();
    EXPECT_TRUE(m_view->noticeShown());
    EXPECT_NE(request(port, "GET", "/v1/models").body.find("\"openai/gpt-4o\""), std::string::npos);

    // The next start takes them all.
    stopServer();
    port = startServer();
    const auto list = request(port, "GET", "/v1/models");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.body.find("\"openai/gpt-4o\""), std::string::npos);
    EXPECT_NE(list.body.find("\"fast\""), std::string::npos);
    EXPECT_EQ(request(port, "POST", "/v1/chat/completions", chat("openai/gpt-4o")).status, 404);
    const auto answer = request(port, "POST", "/v1/chat/completions", chat("fast"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto body = bj::parse(answer.body);
    EXPECT_EQ(body.at("model").as_string(), "deepseek/deepseek-v4-flash");
    EXPECT_EQ(upstream.requests().front().target, "/v1/chat/completions");
    EXPECT_EQ(upstream.requests().back().header("Authorization"), "Bearer sk-deepseek");
    stopServer();
}

TEST_F(Models, TheWindowBuildsTheScreen) {
    auto context = m_env.context();
    std::unique_ptr<QWidget> screen(velmo::ui::makeScreen(velmo::app::AppSection::models, context, nullptr));
    EXPECT_NE(dynamic_cast<ModelsView*>(screen.get()), nullptr);
}

}  // namespace
