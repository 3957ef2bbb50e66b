#include "ui/models/ModelsView.h"

#include "app/KeyVaultStore.h"
#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "core/RouterConfig.h"
#include "core/SecureKeyStore.h"
#include "core/text/Concat.h"
#include "support/MockUpstream.h"
#include "support/TempDir.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/TextSize.h"
#include "ui/models/AliasEditor.h"
#include "ui/models/ChainEditor.h"
#include "ui/models/ModelListModel.h"
#include "ui/models/ModelListView.h"
#include "ui/models/ModelRowDelegate.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ScreenFactory.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"
#include "ui/support/TextRecorder.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include <boost/json/parse.hpp>

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
using velmo::ui::MainWindow;
using velmo::ui::ModelListModel;
using velmo::ui::ModelListView;
using velmo::ui::ModelRowDelegate;
using velmo::ui::ModelsView;
using Part = velmo::ui::ModelRowDelegate::Part;
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

class ModelsViewTest : public ::testing::Test {
protected:
    velmo::test::TestEnvironment m_env;
    std::unique_ptr<ModelsView> m_view = makeView();

    std::unique_ptr<ModelsView> makeView() {
        return std::make_unique<ModelsView>(m_env.environment.catalog(), routerConfig(), server());
    }
    RouterConfigStore& routerConfig() { return m_env.environment.routerConfig(); }
    ServerController& server() { return m_env.environment.server(); }
    std::vector<AIModel> catalog() { return m_env.environment.catalog().all(); }
    std::vector<std::string> shownIDs() { return m_view->shownIDs(); }

    template <typename T>
    T* child(const char* name) {
        T* found = m_view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    ModelListView* list() { return child<ModelListView>("modelList"); }
    QLineEdit* searchField() { return child<QLineEdit>("searchField"); }
    QComboBox* providerPicker() { return child<QComboBox>("providerPicker"); }
    QPushButton* aliasesButton() { return child<QPushButton>("aliasesButton"); }
    // The open sheets (a closed one is deleted once the event loop gets to it).
    AliasEditor* aliasEditor() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_view->findChild<AliasEditor*>();
    }
    ChainEditor* chainEditor() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_view->findChild<ChainEditor*>();
    }

    // A sheet's control by object name.
    template <typename T>
    static T* part(QWidget* sheet, const char* name) {
        T* found = sheet ? sheet->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QLineEdit* aliasField(AliasEditor* e) { return part<QLineEdit>(e, "aliasField"); }
    static QComboBox* targetPicker(AliasEditor* e) { return part<QComboBox>(e, "targetPicker"); }
    static QPushButton* addButton(QWidget* e) { return part<QPushButton>(e, "addButton"); }
    static QPushButton* doneButton(AliasEditor* e) { return part<QPushButton>(e, "doneButton"); }
    static QScrollArea* aliasList(AliasEditor* e) { return part<QScrollArea>(e, "aliasList"); }
    // The "Remove" button of an alias shown, else null.
    static QPushButton* removeButton(AliasEditor* e, const QString& alias) {
        for (QPushButton* button : e->findChildren<QPushButton*>(QStringLiteral("removeButton")))
            if (button->isVisibleTo(e) && button->accessibleDescription() == alias) return button;
        return nullptr;
    }
    static QListWidget* chainList(ChainEditor* e) { return part<QListWidget>(e, "chainList"); }
    static QComboBox* additionPicker(ChainEditor* e) { return part<QComboBox>(e, "additionPicker"); }
    static QPushButton* clearButton(ChainEditor* e) { return part<QPushButton>(e, "clearButton"); }
    static QPushButton* cancelButton(ChainEditor* e) { return part<QPushButton>(e, "cancelButton"); }
    static QPushButton* saveButton(ChainEditor* e) { return part<QPushButton>(e, "saveButton"); }

    // The listed row of the model, invalid while it is not listed.
    QModelIndex index(const std::string& id) {
        QAbstractItemModel* model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString().toStdString() == id) return model->index(row, 0);
        return {};
    }
    QVariant data(const std::string& id, int role) {
        const QModelIndex i = index(id);
        EXPECT_TRUE(i.isValid()) << id;
        return i.data(role);
    }
    bool favorite(const std::string& id) { return data(id, ModelListModel::kFavoriteRole).toBool(); }
    bool enabled(const std::string& id) { return data(id, ModelListModel::kEnabledRole).toBool(); }
    // The badges of a row as shown, the id line's first, then the capabilities.
    QStringList badges(const std::string& id) {
        return data(id, ModelListModel::kFirstLineBadgesRole).toStringList() +
               data(id, ModelListModel::kCapabilityBadgesRole).toStringList();
    }

    void showView() {
        if (m_view->isVisible()) return;
        m_view->resize(1000, 700);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }
    // Points at the model's row (scrolled into view), which opens it, and clicks one of its parts.
    void click(const std::string& id, Part part) {
        showView();
        ModelListView* view = list();
        const QModelIndex i = index(id);
        ASSERT_TRUE(i.isValid()) << id;
        view->scrollTo(i);
        const QRect row = view->visualRect(i);
        // Two moves: a move to where the pointer already is does not count.
        QTest::mouseMove(view->viewport(), row.topLeft() + QPoint(1, 1));
        QTest::mouseMove(view->viewport(), row.center());
        ASSERT_TRUE(view->isOpen(i)) << id;
        const auto g = ModelRowDelegate::geometry(row, i, true);
        const QRect target = part == Part::star     ? g.star
                             : part == Part::toggle ? g.toggle
                             : part == Part::copy   ? g.copy
                                                    : g.fallbacks;
        ASSERT_EQ(ModelRowDelegate::partAt(row, i, true, target.center()), part);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, target.center());
    }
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
TEST_F(ModelsViewTest, FilterAndSearchOverTheCatalog) {
    const auto all = catalog();
    ASSERT_EQ(all.size(), 170u);
    const auto ids = [&](std::optional<ProviderID> provider, const char* search) {
        m_view->setProviderFilter(provider);
        m_view->setSearch(QString::fromUtf8(search));
        return shownIDs();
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

TEST_F(ModelsViewTest, FavouritesComeFirstInCatalogOrder) {
    const auto all = catalog();
    const std::string early = all[3].namespacedID();
    const std::string late = all[150].namespacedID();
    ASSERT_TRUE(routerConfig().toggleFavorite(late));
    ASSERT_TRUE(routerConfig().toggleFavorite(early));
    auto ordered = shownIDs();
    ASSERT_EQ(ordered.size(), all.size());
    EXPECT_EQ(ordered[0], early);
    EXPECT_EQ(ordered[1], late);
    EXPECT_EQ(ordered[2], all[0].namespacedID());
    EXPECT_EQ(ordered[5], all[4].namespacedID());
    // Within a search too.
    m_view->setSearch(QString::fromStdString(late));
    EXPECT_EQ(shownIDs().front(), late);
    m_view->setSearch({});
    ASSERT_TRUE(routerConfig().toggleFavorite(late));
    ASSERT_TRUE(routerConfig().toggleFavorite(early));

    // The star writes the file and moves the row into the top group at once; again, back out.
    EXPECT_EQ(shownIDs().front(), all[0].namespacedID());
    click(late, Part::star);
    EXPECT_EQ(shownIDs().front(), late);
    EXPECT_EQ(strings(configOnDisk().at("favoriteIDs")), std::vector<std::string>{late});
    EXPECT_TRUE(favorite(late));
    click(late, Part::star);
    EXPECT_EQ(shownIDs().front(), all[0].namespacedID());
    EXPECT_TRUE(strings(configOnDisk().at("favoriteIDs")).empty());
    EXPECT_FALSE(favorite(late));
}

// The header, the search field and the picker; the count line never follows the filter.
TEST_F(ModelsViewTest, HeaderSearchAndPicker) {
    EXPECT_EQ(m_view->countLine(), "170 models across 12 providers");
    EXPECT_EQ(shownIDs().size(), 170u);
    QTest::keyClicks(searchField(), QStringLiteral("xai/grok"));
    EXPECT_EQ(shownIDs().size(), 5u);
    m_view->setProviderFilter(ProviderID::openai);
    EXPECT_TRUE(shownIDs().empty());
    searchField()->clear();
    for (const AIModel& m : m_view->filtered()) EXPECT_EQ(m.provider, ProviderID::openai);
    EXPECT_FALSE(m_view->filtered().empty());
    EXPECT_EQ(providerPicker()->count(), 13);
    EXPECT_EQ(providerPicker()->itemText(0), "All providers");
    m_view->setProviderFilter(std::nullopt);
    EXPECT_EQ(shownIDs().size(), 170u);

    // Rows that share a bare id are apart: each keeps its own state.
    ASSERT_TRUE(index("qwen/deepseek-v4-flash").isValid());
    click("deepseek/deepseek-v4-flash", Part::star);
    EXPECT_TRUE(favorite("deepseek/deepseek-v4-flash"));
    EXPECT_FALSE(favorite("qwen/deepseek-v4-flash"));

    // Built afresh (as the window does on each visit): empty search, all providers, no sheet.
    m_view->setSearch(QStringLiteral("grok"));
    m_view->showAliases();
    m_view = makeView();
    EXPECT_EQ(m_view->search(), "");
    EXPECT_EQ(m_view->providerFilter(), std::nullopt);
    EXPECT_EQ(aliasEditor(), nullptr);
    EXPECT_EQ(m_view->chainModel(), std::nullopt);
}

// The list shows its scroll bar only while its rows overflow it, and its rows stay as wide as the
// viewport as the bar comes and goes (their right-aligned columns never run under it).
TEST_F(ModelsViewTest, TheScrollBarShowsOnlyWhileTheRowsOverflow) {
    m_view->resize(1000, 700);
    m_view->show();
    const auto rowsFit = [this] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        return list()->visualRect(list()->model()->index(0, 0)).width() == list()->viewport()->width();
    };
    EXPECT_TRUE(rowsFit());
    EXPECT_TRUE(list()->verticalScrollBar()->isVisible());
    m_view->setSearch(QStringLiteral("xai/grok"));
    EXPECT_TRUE(rowsFit());
    EXPECT_FALSE(list()->verticalScrollBar()->isVisible());
    m_view->setSearch({});
    EXPECT_TRUE(rowsFit());
    EXPECT_TRUE(list()->verticalScrollBar()->isVisible());
}

// The list is one Tab stop; the arrows, Page Down and End reach every row, not only those in view,
// and the keys act on the current row, which is open (its copy and "Fallbacks…" shown).
TEST_F(ModelsViewTest, EveryRowIsReachableAndOperableByKeyboard) {
    showView();
    m_view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    ModelListView* view = list();
    searchField()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(searchField(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view);
    const auto ids = shownIDs();
    EXPECT_EQ(view->currentIndex().data().toString().toStdString(), ids.front());
    EXPECT_TRUE(view->isOpen(view->currentIndex()));

    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().data().toString().toStdString(), ids[1]);
    QTest::keyClick(view, Qt::Key_PageDown);
    EXPECT_GT(view->currentIndex().row(), 5);
    QTest::keyClick(view, Qt::Key_End);
    const QModelIndex last = view->currentIndex();
    EXPECT_EQ(last.data().toString().toStdString(), ids.back());
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(last)));
    // Every row has one height.
    EXPECT_EQ(view->visualRect(last).height(), view->visualRect(view->model()->index(0, 0)).height());

    // Space flips the switch, F the star (the row moves to the top and stays current).
    const std::string id = ids.back();
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_FALSE(enabled(id));
    EXPECT_EQ(strings(configOnDisk().at("disabledIDs")), std::vector<std::string>{id});
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(enabled(id));
    QTest::keyClick(view, Qt::Key_F);
    EXPECT_TRUE(favorite(id));
    EXPECT_EQ(shownIDs().front(), id);
    EXPECT_EQ(view->currentIndex().data().toString().toStdString(), id);
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));

    // Ctrl+C copies the id; Return opens its chain sheet.
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), id);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(m_view->chainModel(), id);

    // A search narrows what the keys walk; leaving the list closes its current row.
    chainEditor()->reject();
    QCoreApplication::processEvents();
    m_view->setSearch(QStringLiteral("sonar"));
    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(view->currentIndex().data().toString().toStdString(), shownIDs().back());
    const QModelIndex current = view->currentIndex();
    searchField()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(view->isOpen(current));
}

TEST_F(ModelsViewTest, RowTextsBadgesAndHover) {
    EXPECT_EQ(data("openai/gpt-5.1", ModelListModel::kContextRole).toString(), "400K ctx");
    EXPECT_EQ(data("openai/gpt-5.1", ModelListModel::kPricesRole).toString(), "$1.25 / $10.00");
    EXPECT_EQ(badges("openai/gpt-5.1"), (QStringList{"VISION", "TOOLS", "REASONING"}));
    EXPECT_EQ(badges("perplexity/sonar"), (QStringList{"FEATURED", "SEARCH"}));
    EXPECT_EQ(badges("openai/gpt-4o"), (QStringList{"LEGACY", "VISION", "TOOLS"}));

    // A chain of three shows CHAIN +3; clearing it removes the badge.
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {"a/x", "b/y", "c/z"}));
    EXPECT_TRUE(badges("openai/gpt-5.1").contains("CHAIN +3"));
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {}));
    EXPECT_FALSE(badges("openai/gpt-5.1").join(',').contains("CHAIN"));

    // What a screen reader reads: the id, then the row as shown and its two states.
    EXPECT_EQ(data("openai/gpt-5.1", Qt::AccessibleTextRole).toString(), "openai/gpt-5.1");
    EXPECT_EQ(data("openai/gpt-5.1", Qt::AccessibleDescriptionRole).toString(),
              "GPT-5.1, OpenAI, VISION, TOOLS, REASONING, 400K ctx, $1.25 / $10.00, Not favourite, Enabled");
    ASSERT_TRUE(routerConfig().toggleFavorite("openai/gpt-4o"));
    ASSERT_TRUE(routerConfig().setDisabled(true, "openai/gpt-4o"));
    EXPECT_TRUE(
        data("openai/gpt-4o", Qt::AccessibleDescriptionRole).toString().endsWith("Favourite, Disabled"));

    // The pointer opens a row: its copy button copies the id, "Fallbacks…" opens the chain sheet.
    QApplication::clipboard()->clear();
    click("openai/gpt-5.1", Part::copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "openai/gpt-5.1");
    click("openai/gpt-5.1", Part::fallbacks);
    EXPECT_EQ(m_view->chainModel(), "openai/gpt-5.1");
    chainEditor()->reject();
    QCoreApplication::processEvents();
    // Leaving the list closes the row again.
    const QModelIndex gpt = index("openai/gpt-5.1");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list()->viewport(), &leave);
    EXPECT_FALSE(list()->isOpen(gpt));
}

// The pointer over a row brings its copy button and "Fallbacks…" into room the row keeps for them
// on every row, so nothing already shown is shortened or moved under the pointer: the id, the name
// under it, the badges after the id and every other text read the same and stand in the same place
// hovered or not, and neither button lies over a text, at the default and the largest text size,
// in the default window's width and the narrowest's (where the longer ids are shortened alike in
// both states). "Fallbacks…" takes its room from the provider line, so in the default window ids
// as long as the DeepSeek ones show whole beside their badges even at the largest text size.
TEST_F(ModelsViewTest, HoverLeavesTheRowsTextsAsTheyAre) {
    const int defaultWidth = MainWindow::kDefaultWidth - velmo::ui::Navigator::kWidth - 1;
    // Badges after the id: FEATURED (the DeepSeek models are) and a chain's.
    ASSERT_TRUE(routerConfig().setChain("deepseek/deepseek-v4-pro", {"openai/gpt-5.1", "openai/gpt-4o"}));
    bool shortened = false;
    bool chained = false;
    for (const double points : {13.0, 16.0}) {
        velmo::ui::VelmoFont::setScale(points / 13.0);
        const int narrowest =
            velmo::ui::scaledWidth(MainWindow::kMinimumWidth) - velmo::ui::Navigator::kWidth - 1;
        for (const int width : {defaultWidth, narrowest}) {
            SCOPED_TRACE(testing::Message() << points << " pt, " << width << " px");
            m_view = makeView();
            m_view->resize(width, 700);
            m_view->show();
            // Rows with short and long ids; ids beginning and ending alike.
            m_view->setSearch(QStringLiteral("deepseek"));
            QCoreApplication::processEvents();
            ModelListView* rows = list();
            ASSERT_GE(rows->model()->rowCount(), 4);
            // The texts painted in the row of `at`, in painting order.
            auto runs = [&](const QModelIndex& at) {
                std::vector<velmo::test::PaintedRun> found;
                const QRect row = rows->visualRect(at);
                for (const auto& run : velmo::test::paintedRuns(*rows->viewport()))
                    if (row.contains(run.box.center().toPoint())) found.push_back(run);
                return found;
            };
            // Each text with where it starts: a badge that moves reads differently.
            auto texts = [](const std::vector<velmo::test::PaintedRun>& found) {
                QStringList list;
                for (const auto& run : found)
                    list << (run.text == QStringLiteral("Fallbacks…")
                                 ? run.text
                                 : run.text + QStringLiteral(" @") + QString::number(run.box.left()));
                return list;
            };
            for (int r = 0; r < rows->model()->rowCount(); ++r) {
                const QModelIndex at = rows->model()->index(r, 0);
                if (!rows->viewport()->rect().contains(rows->visualRect(at))) continue;
                const QString id = at.data().toString();
                rows->setHoveredIndex({});
                const auto before = runs(at);
                ASSERT_FALSE(before.empty()) << id.toStdString();
                const QStringList closed = texts(before);
                rows->setHoveredIndex(at);
                const auto shown = runs(at);
                QStringList open = texts(shown);
                EXPECT_EQ(open.removeAll(QStringLiteral("Fallbacks…")), 1);
                EXPECT_EQ(open.join(u'|').toStdString(), closed.join(u'|').toStdString()) << id.toStdString();
                const auto parts = ModelRowDelegate::geometry(rows->visualRect(at), at, true);
                for (const auto& run : shown) {
                    if (run.text == QStringLiteral("Fallbacks…")) continue;
                    EXPECT_FALSE(run.box.intersects(parts.fallbacks)) << run.text.toStdString();
                    EXPECT_FALSE(run.box.intersects(parts.copy)) << run.text.toStdString();
                }
                shortened = shortened || before.front().text.contains(u'…');
                chained = chained || closed.join(u'|').contains(QStringLiteral("CHAIN +2"));
                if (width == defaultWidth) {
                    EXPECT_EQ(before.front().text.toStdString(), id.toStdString());
                }
            }
        }
    }
    EXPECT_TRUE(shortened) << "no row here shortens its id";
    EXPECT_TRUE(chained) << "no row here shows a chain";
    velmo::ui::VelmoFont::setScale(1.0);
}

TEST_F(ModelsViewTest, EnableSwitchWritesTheFile) {
    const std::string id = "openai/gpt-4o";
    const auto toolTip = [&] {
        ModelListView* view = list();
        const QModelIndex i = index(id);
        const QPoint at = ModelRowDelegate::geometry(view->visualRect(i), i, true).toggle.center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &help);
        return QToolTip::text();
    };
    EXPECT_TRUE(enabled(id));
    click(id, Part::toggle);
    EXPECT_EQ(strings(configOnDisk().at("disabledIDs")), std::vector<std::string>{id});
    EXPECT_FALSE(enabled(id));
    EXPECT_EQ(toolTip(), "Disabled — 404s through the API");
    click(id, Part::toggle);
    EXPECT_TRUE(strings(configOnDisk().at("disabledIDs")).empty());
    EXPECT_TRUE(enabled(id));
    EXPECT_EQ(toolTip(), "Enabled");
}

TEST_F(ModelsViewTest, RoutingNoticeWhileTheServerRuns) {
    ASSERT_TRUE(routerConfig().toggleFavorite("openai/gpt-5.1"));
    EXPECT_FALSE(m_view->noticeShown());
    startServer();
    EXPECT_FALSE(m_view->noticeShown());  // favourites do not route
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-5.1"));
    EXPECT_TRUE(m_view->noticeShown());
    ASSERT_TRUE(routerConfig().removeAlias("fast"));
    EXPECT_FALSE(m_view->noticeShown());
    ASSERT_TRUE(list()->toggleEnabled(index("openai/gpt-4o")));
    EXPECT_TRUE(m_view->noticeShown());
    stopServer();
    EXPECT_FALSE(m_view->noticeShown());
    // Starting shows it even though nothing changed since.
    startServer();
    EXPECT_TRUE(m_view->noticeShown());
    stopServer();
}

TEST_F(ModelsViewTest, AliasValidationAndOrder) {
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

TEST_F(ModelsViewTest, AliasEditorWritesThroughTheStore) {
    aliasesButton()->click();
    AliasEditor* editor = aliasEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->showsEmptyNote());
    EXPECT_FALSE(addButton(editor)->isEnabled());
    EXPECT_EQ(targetPicker(editor)->count(), 171);
    EXPECT_EQ(targetPicker(editor)->itemText(0), "Choose a model…");

    const auto add = [&](const QString& alias, const QString& target) {
        aliasField(editor)->setText(alias);
        targetPicker(editor)->setCurrentIndex(targetPicker(editor)->findData(target));
        EXPECT_TRUE(addButton(editor)->isEnabled()) << alias.toStdString();
        addButton(editor)->click();
    };
    add(QStringLiteral("  fast "), QStringLiteral("openai/gpt-4o"));
    EXPECT_FALSE(editor->showsEmptyNote());
    EXPECT_EQ(aliasField(editor)->text(), "");
    EXPECT_EQ(targetPicker(editor)->currentIndex(), 0);
    EXPECT_FALSE(addButton(editor)->isEnabled());
    add(QStringLiteral("Fast"), QStringLiteral("anthropic/claude-opus-5"));
    add(QStringLiteral("fast"), QStringLiteral("openai/gpt-5.1"));  // replaces the target
    EXPECT_EQ(editor->entries(), (QStringList{"Fast → anthropic/claude-opus-5", "fast → openai/gpt-5.1"}));
    const auto onDisk = configOnDisk().at("aliases").as_object();
    EXPECT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk.at("fast").as_string(), "openai/gpt-5.1");

    // Choosing the placeholder again disables Add.
    aliasField(editor)->setText(QStringLiteral("x"));
    targetPicker(editor)->setCurrentIndex(5);
    EXPECT_TRUE(addButton(editor)->isEnabled());
    targetPicker(editor)->setCurrentIndex(0);
    EXPECT_FALSE(addButton(editor)->isEnabled());

    // Remove at once; a target outside the catalog is listed and removable like any other.
    ASSERT_TRUE(routerConfig().setAlias("old", "gone/model"));
    EXPECT_TRUE(editor->entries().contains("old → gone/model"));
    removeButton(editor, QStringLiteral("old"))->click();
    removeButton(editor, QStringLiteral("Fast"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->entries(), (QStringList{"fast → openai/gpt-5.1"}));
    EXPECT_EQ(configOnDisk().at("aliases").as_object().size(), 1u);

    // Many entries: the list stops growing at its limit.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(
            routerConfig().setAlias(velmo::core::text::concat({"a", std::to_string(i)}), "openai/gpt-5.1"));
    EXPECT_EQ(aliasList(editor)->maximumHeight(), AliasEditor::kListMaxHeight);

    doneButton(editor)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(aliasEditor(), nullptr);
}

// Long aliases and targets are shortened in the middle, whole in their tooltips and accessible
// names; short ones show whole. Every row's Remove lies wholly in the list, where the mouse and
// Tab reach it.
TEST_F(ModelsViewTest, LongAliasesShortenAndEveryRemoveStaysInReach) {
    std::string longest;
    for (const AIModel& model : catalog())
        if (model.namespacedID().size() > longest.size()) longest = model.namespacedID();
    ASSERT_TRUE(
        routerConfig().setAlias("long-context-reasoning-default", "together/deepseek-ai/DeepSeek-V4-Pro"));
    ASSERT_TRUE(routerConfig().setAlias("llama", longest));
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-5.1"));
    showView();
    aliasesButton()->click();
    AliasEditor* editor = aliasEditor();
    ASSERT_NE(editor, nullptr);
    QApplication::setActiveWindow(editor);
    ASSERT_TRUE(editor->isActiveWindow());

    // Each entry's two texts, in list order, as a screen reader reads them and as they show.
    const QString llamaTarget = QStringLiteral("→ ") + QString::fromStdString(longest);
    const QStringList whole{"fast",
                            "→ openai/gpt-5.1",
                            "llama",
                            llamaTarget,
                            "long-context-reasoning-default",
                            "→ together/deepseek-ai/DeepSeek-V4-Pro"};
    QStringList read;
    std::map<QString, QString> shown;
    for (QLabel* label : editor->findChildren<QLabel*>()) {
        if (label->isHidden() || (label->objectName() != "aliasName" && label->objectName() != "aliasTarget"))
            continue;
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(a11y, nullptr);
        const QString full = a11y->text(QAccessible::Name);
        read << full;
        shown[full] = label->text();
        if (label->text() == full) {
            EXPECT_EQ(label->toolTip(), "") << full.toStdString();
            continue;
        }
        const QStringList halves = label->text().split(u'\u2026');
        ASSERT_EQ(halves.size(), 2) << label->text().toStdString();
        EXPECT_TRUE(full.startsWith(halves.front()) && full.endsWith(halves.back())) << full.toStdString();
        EXPECT_EQ(label->toolTip(), full);
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    }
    EXPECT_EQ(read, whole);
    // A short alias beside the longest id keeps its whole text; the id gives way.
    EXPECT_EQ(shown["llama"], "llama");
    EXPECT_EQ(shown["fast"], "fast");
    EXPECT_TRUE(shown[llamaTarget].contains(u'\u2026')) << shown[llamaTarget].toStdString();

    // Whole in the list's viewport, and what the pointer finds there.
    QWidget* viewport = aliasList(editor)->viewport();
    for (const char* alias : {"fast", "llama", "long-context-reasoning-default"}) {
        QPushButton* remove = removeButton(editor, QString::fromLatin1(alias));
        ASSERT_NE(remove, nullptr) << alias;
        const QRect at(remove->mapTo(viewport, QPoint(0, 0)), remove->size());
        EXPECT_TRUE(viewport->rect().contains(at)) << alias;
        EXPECT_EQ(editor->childAt(remove->mapTo(editor, remove->rect().center())), remove) << alias;
    }
    // The pointer removes the long one: what lies under it at its Remove's centre takes the click.
    QPushButton* removeLong = removeButton(editor, QStringLiteral("long-context-reasoning-default"));
    const QPoint centre = removeLong->mapTo(editor, removeLong->rect().center());
    QWidget* hit = editor->childAt(centre);
    ASSERT_EQ(hit, removeLong);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(editor, centre));
    QCoreApplication::processEvents();
    EXPECT_FALSE(routerConfig().config().aliases.contains("long-context-reasoning-default"));
    // Tab from the alias field reaches every Remove left; Space removes that alias.
    aliasField(editor)->setFocus(Qt::TabFocusReason);
    QSet<QWidget*> reached;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (const char* alias : {"fast", "llama"})
        EXPECT_TRUE(reached.contains(removeButton(editor, QString::fromLatin1(alias)))) << alias;
    QPushButton* removeLlama = removeButton(editor, QStringLiteral("llama"));
    removeLlama->setFocus(Qt::TabFocusReason);
    QTest::keyClick(removeLlama, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(routerConfig().config().aliases.contains("llama"));
    EXPECT_EQ(editor->entries(), (QStringList{"fast → openai/gpt-5.1"}));
    editor->reject();
}

// A shortened alias or target takes only the room it shows: the target follows its alias at the
// row's spacing (give or take the 2 px a label keeps beside its text), and "Remove" follows, at
// the default and the largest text size, in rows of every width from the sheet's down.
TEST_F(ModelsViewTest, ShortenedAliasesLeaveNoGapBeforeTheirTargets) {
    ASSERT_TRUE(
        routerConfig().setAlias("long-context-reasoning-default", "together/deepseek-ai/DeepSeek-V4-Pro"));
    for (const double points : {13.0, 16.0}) {
        SCOPED_TRACE(points);
        velmo::ui::VelmoFont::setScale(points / 13.0);
        m_view = makeView();
        showView();
        m_view->showAliases();
        AliasEditor* editor = aliasEditor();
        ASSERT_NE(editor, nullptr);
        QCoreApplication::processEvents();
        auto* name = editor->findChild<QLabel*>(QStringLiteral("aliasName"));
        ASSERT_NE(name, nullptr);
        QWidget* row = name->parentWidget();
        auto* target = row->findChild<QLabel*>(QStringLiteral("aliasTarget"));
        auto* remove = row->findChild<QPushButton*>();
        ASSERT_NE(target, nullptr);
        ASSERT_NE(remove, nullptr);
        const int spacing = row->layout()->spacing();
        auto end = [](const QLabel* label) {
            return label->x() + QFontMetrics(label->font()).horizontalAdvance(label->text());
        };
        const int widest = row->width();
        for (int width = widest; width > widest - 60; width -= 3) {
            row->resize(width, row->height());
            QCoreApplication::processEvents();
            ASSERT_TRUE(name->text().contains(u'\u2026')) << width;
            EXPECT_LE(target->x() - end(name), spacing + 2) << width << " " << name->text().toStdString();
            EXPECT_LE(end(target), remove->x() - spacing) << width << " " << target->text().toStdString();
        }
        editor->reject();
        QCoreApplication::processEvents();
    }
    velmo::ui::VelmoFont::setScale(1.0);
}

// The title and the description of both sheets stay one layout spacing (16 px) apart, the wrapped
// description as tall as the lines it shows, also in a sheet taller than its content.
TEST_F(ModelsViewTest, SheetsKeepTheirTitleAndDescriptionTogether) {
    ASSERT_TRUE(
        routerConfig().setChain("openai/gpt-5.1", {"anthropic/claude-opus-5", "gemini/gemini-2.5-pro"}));
    m_view->resize(1000, 700);
    m_view->show();
    click("openai/gpt-5.1", Part::fallbacks);
    aliasesButton()->click();
    for (QDialog* sheet : std::initializer_list<QDialog*>{aliasEditor(), chainEditor()}) {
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

// With the keyboard alone: Tab stops only at named controls, Return on a focused button is that
// button's (never the sheet's Done or Save), and Return anywhere else is the default action.
TEST_F(ModelsViewTest, SheetsTakeReturnOnAButtonForThatButton) {
    // The application's style gives buttons their Return key, as in the running app.
    if (!qobject_cast<velmo::ui::VelmoStyle*>(QApplication::style()))
        QApplication::setStyle(new velmo::ui::VelmoStyle());
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-5.1"));
    ASSERT_TRUE(
        routerConfig().setAlias("long-context-reasoning-default", "together/deepseek-ai/DeepSeek-V4-Pro"));
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {"anthropic/claude-opus-5"}));
    showView();
    const auto tabStops = [](QWidget* sheet, QWidget* first) {
        QApplication::setActiveWindow(sheet);
        first->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops;
        for (QWidget* at = QApplication::focusWidget(); at && stops.size() < 20;
             at = QApplication::focusWidget()) {
            if (!stops.empty() && at == stops.front()) break;
            stops.push_back(at);
            QTest::keyClick(at, Qt::Key_Tab);
        }
        for (QWidget* stop : stops) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(stop);
            EXPECT_TRUE(node && !node->text(QAccessible::Name).isEmpty()) << stop->objectName().toStdString();
        }
        return stops.size();
    };

    aliasesButton()->click();
    AliasEditor* aliases = aliasEditor();
    ASSERT_NE(aliases, nullptr);
    EXPECT_EQ(tabStops(aliases, aliasField(aliases)), 6u);  // field, picker, list, two Removes, Done
    QPushButton* remove = removeButton(aliases, QStringLiteral("fast"));
    ASSERT_NE(remove, nullptr);
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Return);
    ASSERT_TRUE(velmo::test::spinUntil([&] { return !routerConfig().config().aliases.contains("fast"); }));
    ASSERT_EQ(aliasEditor(), aliases);  // still open
    EXPECT_TRUE(aliases->isVisible());
    aliasField(aliases)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(aliasField(aliases), Qt::Key_Return);  // "Done" is the Return key's
    QCoreApplication::processEvents();
    EXPECT_EQ(aliasEditor(), nullptr);
    EXPECT_TRUE(routerConfig().config().aliases.contains("long-context-reasoning-default"));

    m_view->editChain("openai/gpt-5.1");
    ChainEditor* chain = chainEditor();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(tabStops(chain, chainList(chain)), 5u);  // list, picker, Clear, Cancel, Save
    clearButton(chain)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(clearButton(chain), Qt::Key_Return);
    ASSERT_TRUE(velmo::test::spinUntil([&] { return chainList(chain)->count() == 0; }));
    EXPECT_TRUE(chain->isVisible());
    cancelButton(chain)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancelButton(chain), Qt::Key_Return);
    ASSERT_TRUE(velmo::test::spinUntil([&] { return chainEditor() == nullptr; }));
    EXPECT_EQ(routerConfig().config().fallbackChains.at("openai/gpt-5.1").size(), 1u);  // not saved
}

// Return on a sheet's button that takes itself away (an alias's Remove, an "Add" that goes
// disabled) or on the chain list after a Delete leaves the focus where a second Return changes
// nothing stored: Qt gave it to the next control of the chain, so a second Return removed the next
// alias or cleared the chain, and Return on the list saved the chain being edited.
TEST_F(ModelsViewTest, ASecondReturnAfterARowGoesChangesNothing) {
    if (!qobject_cast<velmo::ui::VelmoStyle*>(QApplication::style()))
        QApplication::setStyle(new velmo::ui::VelmoStyle());
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-5.1"));
    ASSERT_TRUE(routerConfig().setAlias("smart", "anthropic/claude-opus-5"));
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {"anthropic/claude-opus-5", "openai/gpt-4o"}));
    const auto stored = routerConfig().config();
    showView();
    const auto pressReturn = [](QWidget* on) {
        QTest::keyClick(on, Qt::Key_Return);
        QTest::qWait(300);  // a click from the keyboard lands after its pressed look
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto focusOn = [](QWidget* sheet, QWidget* control) {
        QApplication::setActiveWindow(sheet);
        sheet->setAttribute(Qt::WA_KeyboardFocusChange);
        control->setFocus(Qt::TabFocusReason);
    };

    aliasesButton()->click();
    AliasEditor* aliases = aliasEditor();
    ASSERT_NE(aliases, nullptr);
    focusOn(aliases, removeButton(aliases, QStringLiteral("fast")));
    pressReturn(QApplication::focusWidget());
    EXPECT_EQ(routerConfig().config().aliases.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), aliasList(aliases));  // not "smart"'s Remove
    // The last one: the list goes, the field for a new alias takes the focus.
    focusOn(aliases, removeButton(aliases, QStringLiteral("smart")));
    pressReturn(QApplication::focusWidget());
    EXPECT_TRUE(routerConfig().config().aliases.empty());
    EXPECT_EQ(QApplication::focusWidget(), aliasField(aliases));
    // "Add" goes disabled once it added: the field takes the focus, ready for the next alias.
    aliasField(aliases)->setText(QStringLiteral("fast"));
    targetPicker(aliases)->setCurrentIndex(targetPicker(aliases)->findData(QStringLiteral("openai/gpt-5.1")));
    focusOn(aliases, addButton(aliases));
    pressReturn(addButton(aliases));
    EXPECT_EQ(routerConfig().config().aliases.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), aliasField(aliases));
    aliases->reject();

    m_view->editChain("openai/gpt-5.1");
    ChainEditor* chain = chainEditor();
    ASSERT_NE(chain, nullptr);
    // Delete on a row, then Return: the list keeps the focus and nothing is saved.
    focusOn(chain, chainList(chain));
    chainList(chain)->setCurrentRow(0);
    QTest::keyClick(chainList(chain), Qt::Key_Delete);
    EXPECT_EQ(chainList(chain)->count(), 1);
    pressReturn(chainList(chain));
    EXPECT_TRUE(chain->isVisible());
    EXPECT_EQ(routerConfig().config().fallbackChains, stored.fallbackChains);
    // Add, then Return: the picker has the focus, not "Clear chain".
    ASSERT_TRUE(chain->choose(QStringLiteral("anthropic/claude-opus-5")));
    focusOn(chain, addButton(chain));
    pressReturn(addButton(chain));
    EXPECT_EQ(chainList(chain)->count(), 2);
    EXPECT_EQ(QApplication::focusWidget(), additionPicker(chain));
    pressReturn(QApplication::focusWidget());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Return on the picker is the sheet's: "Save" writes the edited chain, uncleared.
    EXPECT_EQ(routerConfig().config().fallbackChains.at("openai/gpt-5.1"),
              (std::vector<std::string>{"openai/gpt-4o", "anthropic/claude-opus-5"}));
}

TEST_F(ModelsViewTest, ChainMovesAsTheListSays) {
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

TEST_F(ModelsViewTest, ChainEditorExclusionsAndSave) {
    ASSERT_TRUE(routerConfig().setChain(
        "openai/gpt-5.1", {"anthropic/claude-opus-5", "openai/gpt-5.1", "anthropic/claude-opus-5"}));
    click("openai/gpt-5.1", Part::fallbacks);
    ASSERT_EQ(m_view->chainModel(), "openai/gpt-5.1");
    ChainEditor* editor = chainEditor();
    ASSERT_NE(editor, nullptr);
    // Shown as stored, duplicates and the model's own id included.
    EXPECT_EQ(chainList(editor)->count(), 3);
    EXPECT_EQ(editor->offered().size(), 168);
    EXPECT_FALSE(editor->offered().contains("openai/gpt-5.1"));
    EXPECT_FALSE(editor->offered().contains("anthropic/claude-opus-5"));
    EXPECT_FALSE(addButton(editor)->isEnabled());

    editor->removeRows({0, 1, 2});
    EXPECT_TRUE(editor->offered().contains("anthropic/claude-opus-5"));
    EXPECT_FALSE(editor->offered().contains("openai/gpt-5.1"));  // never the model itself
    for (const char* id : {"deepseek/deepseek-v4-flash", "openai/gpt-4o", "qwen/deepseek-v4-flash"}) {
        ASSERT_TRUE(editor->choose(QString::fromLatin1(id)));
        EXPECT_TRUE(addButton(editor)->isEnabled());
        addButton(editor)->click();
        EXPECT_FALSE(editor->offered().contains(QString::fromLatin1(id)));
        EXPECT_EQ(additionPicker(editor)->currentIndex(), 0);
        EXPECT_FALSE(addButton(editor)->isEnabled());
    }
    editor->moveRows({2}, 0);
    EXPECT_EQ(chainList(editor)->item(0)->text(), "qwen/deepseek-v4-flash");
    // Nothing is stored before Save.
    EXPECT_EQ(routerConfig().config().fallbackChains.at("openai/gpt-5.1").size(), 3u);
    saveButton(editor)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view->chainModel(), std::nullopt);
    EXPECT_EQ(
        strings(configOnDisk().at("fallbackChains").at("openai/gpt-5.1")),
        (std::vector<std::string>{"qwen/deepseek-v4-flash", "deepseek/deepseek-v4-flash", "openai/gpt-4o"}));
    EXPECT_TRUE(badges("openai/gpt-5.1").contains("CHAIN +3"));

    // Clear + Cancel keeps the stored chain; Clear + Save removes it.
    m_view->editChain("openai/gpt-5.1");
    clearButton(chainEditor())->click();
    cancelButton(chainEditor())->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(routerConfig().config().fallbackChains.at("openai/gpt-5.1").size(), 3u);
    m_view->editChain("openai/gpt-5.1");
    EXPECT_EQ(chainList(chainEditor())->count(), 3);
    clearButton(chainEditor())->click();
    saveButton(chainEditor())->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(configOnDisk().at("fallbackChains").as_object().contains("openai/gpt-5.1"));

    // A model without a chain: Save with the list empty stores no entry and still writes the file.
    const auto file =
        routerConfig().persistence().fileURL(velmo::core::PersistenceService::kRouterConfigFile);
    fs::remove(file);
    m_view->editChain("xai/grok-4.5");
    EXPECT_EQ(chainList(chainEditor())->count(), 0);
    saveButton(chainEditor())->click();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(configOnDisk().at("fallbackChains").as_object().empty());
}

// A chain row insets its id from the list's frame and shortens a long one in the middle, whole in
// its tooltip and in what a screen reader reads; a short id shows whole, with no tooltip.
TEST_F(ModelsViewTest, ChainRowsInsetAndShortenLongIds) {
    const std::string longID = "imported/" + std::string(120, 'x') + "-tail";
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", {"anthropic/claude-opus-5", longID}));
    showView();
    m_view->editChain("openai/gpt-5.1");
    ChainEditor* editor = chainEditor();
    ASSERT_NE(editor, nullptr);
    QListWidget* list = chainList(editor);
    list->resize(list->width(), list->height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

    const auto runs = velmo::test::paintedRuns(*list->viewport());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "anthropic/claude-opus-5");
    const QStringList halves = runs[1].text.split(u'\u2026');
    ASSERT_EQ(halves.size(), 2) << runs[1].text.toStdString();
    EXPECT_TRUE(QString::fromStdString(longID).startsWith(halves.front()));
    EXPECT_TRUE(QString::fromStdString(longID).endsWith(halves.back()));
    for (const auto& run : runs) {
        EXPECT_GE(run.box.left(), 8.0) << run.text.toStdString();
        EXPECT_LE(run.box.right(), list->viewport()->width() - 8.0) << run.text.toStdString();
    }

    const auto toolTip = [&](int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &help);
        return QToolTip::text();
    };
    EXPECT_NE(toolTip(0), "anthropic/claude-opus-5");  // shows whole: no tooltip
    EXPECT_EQ(toolTip(1), QString::fromStdString(longID));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(a11y, nullptr);
    QStringList read;
    for (int i = 0; i < a11y->childCount(); ++i) read << a11y->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(read.contains(QString::fromStdString(longID))) << read.join(", ").toStdString();
    QToolTip::hideText();
    editor->reject();
}

// A chain that holds more models than a request tries says so under the list, quietly, while it
// does.
TEST_F(ModelsViewTest, ChainEditorNotesEntriesBeyondThoseTried) {
    std::vector<std::string> chain;
    for (const AIModel& model : catalog())
        if (model.namespacedID() != "openai/gpt-5.1" && chain.size() < velmo::core::kMaxTriedFallbacks)
            chain.push_back(model.namespacedID());
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-5.1", chain));
    m_view->editChain("openai/gpt-5.1");
    ChainEditor* editor = chainEditor();
    auto* note = part<QLabel>(editor, "chainLimitNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());  // every entry is tried

    ASSERT_TRUE(editor->choose(editor->offered().front()));
    addButton(editor)->click();
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "Requests try only the first 16 models of this chain.");
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(note);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Name), note->text());

    editor->removeRows({0});
    EXPECT_TRUE(note->isHidden());

    // An entry a request skips (here a disabled model) takes no place among those tried.
    ASSERT_TRUE(routerConfig().setDisabled(true, editor->chain().at(1)));
    ASSERT_TRUE(editor->choose(editor->offered().front()));
    addButton(editor)->click();
    EXPECT_TRUE(note->isHidden());
    ASSERT_TRUE(editor->choose(editor->offered().front()));
    addButton(editor)->click();
    EXPECT_FALSE(note->isHidden());
    editor->reject();
}

// A failed save is shown, and the screen and the sheets keep showing what is stored.
TEST_F(ModelsViewTest, AFailedSaveIsShown) {
    EXPECT_EQ(m_view->errorMessage(), "");
    fs::remove_all(routerConfig().persistence().rootDirectory());

    click("openai/gpt-5.1", Part::star);
    EXPECT_FALSE(favorite("openai/gpt-5.1"));
    EXPECT_TRUE(data("openai/gpt-5.1", Qt::AccessibleDescriptionRole).toString().contains("Not favourite"));
    EXPECT_NE(m_view->errorMessage(), "");
    EXPECT_EQ(shownIDs().front(), catalog()[0].namespacedID());
    click("openai/gpt-5.1", Part::toggle);
    EXPECT_TRUE(enabled("openai/gpt-5.1"));
    QTest::keyClick(list(), Qt::Key_Space);  // the keys fail alike
    QTest::keyClick(list(), Qt::Key_F);
    EXPECT_TRUE(enabled("openai/gpt-5.1"));
    EXPECT_FALSE(favorite("openai/gpt-5.1"));

    m_view->showAliases();
    AliasEditor* aliases = aliasEditor();
    EXPECT_NE(aliases->errorMessage(), "");
    aliasField(aliases)->setText(QStringLiteral("fast"));
    targetPicker(aliases)->setCurrentIndex(1);
    addButton(aliases)->click();
    EXPECT_TRUE(aliases->showsEmptyNote());
    EXPECT_EQ(aliasField(aliases)->text(), "fast");  // kept for another try
    doneButton(aliases)->click();
    QCoreApplication::processEvents();

    m_view->editChain("openai/gpt-5.1");
    ChainEditor* chain = chainEditor();
    ASSERT_TRUE(chain->choose(QStringLiteral("openai/gpt-4o")));
    addButton(chain)->click();
    saveButton(chain)->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(chainEditor(), chain);  // still open, with the copy
    EXPECT_EQ(chain->chain(), std::vector<std::string>{"openai/gpt-4o"});
    EXPECT_NE(chain->errorMessage(), "");
    EXPECT_TRUE(routerConfig().config().fallbackChains.empty());

    // Once the folder is back the save goes through and the error goes.
    fs::create_directories(routerConfig().persistence().rootDirectory());
    saveButton(chain)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(chainEditor(), nullptr);
    EXPECT_EQ(m_view->errorMessage(), "");
    EXPECT_TRUE(badges("openai/gpt-5.1").contains("CHAIN +1"));
}

// Edits made on the screen reach the gateway at its next start: the model list, an alias, a
// disabled model and the fallback walk.
TEST_F(ModelsViewTest, EditsReachTheGatewayAtTheNextStart) {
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
    click("openai/gpt-4o", Part::toggle);
    m_view->showAliases();
    aliasField(aliasEditor())->setText(QStringLiteral("fast"));
    targetPicker(aliasEditor())
        ->setCurrentIndex(targetPicker(aliasEditor())->findData(QStringLiteral("openai/gpt-5.1")));
    addButton(aliasEditor())->click();
    doneButton(aliasEditor())->click();
    QCoreApplication::processEvents();
    m_view->editChain("openai/gpt-5.1");
    ASSERT_TRUE(chainEditor()->choose(QStringLiteral("deepseek/deepseek-v4-flash")));
    addButton(chainEditor())->click();
    saveButton(chainEditor())->click();
    QCoreApplication::processEvents();
    click("openai/gpt-5.1", Part::star);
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

TEST_F(ModelsViewTest, TheWindowBuildsTheScreen) {
    auto context = m_env.context();
    std::unique_ptr<QWidget> screen(velmo::ui::makeScreen(velmo::app::AppSection::models, context, nullptr));
    EXPECT_NE(dynamic_cast<ModelsView*>(screen.get()), nullptr);
}

}  // namespace
