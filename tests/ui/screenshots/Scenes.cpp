#include "ui/screenshots/Scenes.h"

#include "app/AppEnvironment.h"
#include "app/AppSettings.h"
#include "app/AppearanceStore.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/LoginItem.h"
#include "app/RouterConfigStore.h"
#include "app/ServerController.h"
#include "app/WaitingChanges.h"
#include "core/DataFolderLock.h"
#include "core/ModelCatalog.h"
#include "core/RequestLogStore.h"
#include "core/RouterConfig.h"
#include "core/UsageMeter.h"
#include "core/UsageRecord.h"
#include "core/time/Clock.h"
#include "support/FolderLockFixtures.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/docs/DocsView.h"
#include "ui/keys/KeysView.h"
#include "ui/keys/ProviderKeyRow.h"
#include "ui/models/AliasEditor.h"
#include "ui/models/ChainEditor.h"
#include "ui/models/ModelListView.h"
#include "ui/models/ModelsView.h"
#include "ui/requests/RequestsView.h"
#include "ui/screenshots/Gallery.h"
#include "ui/screenshots/PlaygroundScenes.h"
#include "ui/settings/AdvancedSettings.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ScreenFactory.h"
#include "ui/shell/WaitingChangesWindow.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace velmo::screenshots {

namespace {

// A section's screen as the main window shows it.
Scene screen(const char* name, app::AppSection section) {
    return {QString::fromLatin1(name), {900, 700}, [section](SceneContext& c) {
                return ui::makeScreen(section, c.screen);
            }};
}

// The main window on `section`, with the palette open when asked.
Scene mainWindow(const char* section, bool palette = false) {
    const QString name = QStringLiteral("main-") + QString::fromLatin1(section).toLower() +
                         (palette ? QStringLiteral("-palette") : QString());
    return {name, {1280, 846}, [section, palette](SceneContext& c) {
                c.env.settings().setSelectedSection(QString::fromLatin1(section));
                auto* window = new ui::MainWindow(c.screen, {});
                if (palette) window->togglePalette();
                return window;
            }};
}

using core::ProviderID;
using KeyStatus = app::KeyVaultStore::KeyStatus;

// No provider key, no local key, a readable vault, and key tests that end as `outcomes` says
// (a provider without an outcome stays testing).
void resetKeys(SceneContext& c, std::map<ProviderID, KeyStatus> outcomes = {}) {
    auto& vault = c.env.vault();
    std::filesystem::remove(vault.store().vaultURL());
    vault.refresh();
    for (ProviderID p : core::builtInProviders()) (void)vault.deleteKey(p);
    while (!c.env.localKeys().keys().empty())
        (void)c.env.localKeys().revoke(c.env.localKeys().keys().front().id);
    vault.setKeyTester([outcomes = std::move(outcomes)](ProviderID p, std::string,
                                                        std::optional<core::AIModel>,
                                                        std::function<void(KeyStatus)> done) {
        if (auto it = outcomes.find(p); it != outcomes.end()) done(it->second);
    });
}

ui::KeysView* keysView(SceneContext& c) {
    return new ui::KeysView(c.env.vault(), c.env.catalog(), c.env.localKeys());
}

// Keys in every status: verified, failed (short and cut), testing, saved; one row being replaced.
QWidget* providerStatuses(SceneContext& c) {
    resetKeys(c,
              {{ProviderID::openai, KeyStatus::verified(0.25)},
               {ProviderID::anthropic, KeyStatus::failed("Invalid API key for Anthropic.")},
               {ProviderID::gemini, KeyStatus::failed("Google Gemini could not be reached: the connection "
                                                      "was refused by 127.0.0.1 (is a proxy in the way?)")}});
    auto& vault = c.env.vault();
    const std::map<ProviderID, const char*> keys{
        {ProviderID::openai, "sk-proj-8f2a9c1e"}, {ProviderID::anthropic, "sk-ant-api03-x7Qd"},
        {ProviderID::xai, "xai-4b1e77c2"},        {ProviderID::gemini, "AIzaSyD-e9k2"},
        {ProviderID::mistral, "ms-5c9b20fd"},     {ProviderID::deepseek, "sk-ds-1a2b3c4d"}};
    for (const auto& [provider, key] : keys) (void)vault.setKey(key, provider);
    for (ProviderID p : {ProviderID::openai, ProviderID::anthropic, ProviderID::xai, ProviderID::gemini})
        vault.testKey(p, c.env.catalog());
    auto* view = keysView(c);
    auto* replacing = view->findChild<ui::ProviderKeyRow*>(QStringLiteral("deepseek"));
    replacing->findChild<QPushButton*>(QStringLiteral("replaceButton"))->click();
    replacing->findChild<QLineEdit*>(QStringLiteral("draftField"))->setText(QStringLiteral("sk-ds-new-key"));
    return view;
}

// The local tab right after "Create key", over one enabled and one disabled key.
QWidget* localKeysWithBanner(SceneContext& c) {
    resetKeys(c);
    auto& local = c.env.localKeys();
    (void)local.create("CLI");
    (void)local.create("VS Code on the laptop");
    (void)local.setEnabled(false, local.keys().back().id);
    auto* view = keysView(c);
    view->setTab(ui::KeysView::Tab::local);
    view->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("Staging server"));
    view->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
    return view;
}

// A text of `length` characters made of `phrase` over and over: what a person may type as a name.
std::string longText(const std::string& phrase, std::size_t length) {
    std::string text;
    while (text.size() < length) text += phrase;
    text.resize(length);
    return text;
}

// A key whose name is far wider than the window, just created: its row and the banner.
QWidget* localKeysLongName(SceneContext& c) {
    resetKeys(c);
    (void)c.env.localKeys().create("CLI");
    auto* view = keysView(c);
    view->setTab(ui::KeysView::Tab::local);
    view->findChild<QLineEdit*>(QStringLiteral("nameField"))
        ->setText(QString::fromStdString(longText("Nightly-deploy-bot-of-the-staging-cluster-", 288)));
    view->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
    return view;
}

QWidget* localKeysEmpty(SceneContext& c) {
    resetKeys(c);
    auto* view = keysView(c);
    view->setTab(ui::KeysView::Tab::local);
    return view;
}

// A vault that cannot be read: its error above the rows, every row in the entry form.
QWidget* providerVaultError(SceneContext& c) {
    resetKeys(c);
    auto& vault = c.env.vault();
    std::filesystem::create_directories(vault.store().vaultURL().parent_path());
    std::ofstream(vault.store().vaultURL(), std::ios::binary | std::ios::trunc) << "not a vault";
    vault.refresh();
    auto* view = keysView(c);
    auto* row = view->findChild<ui::ProviderKeyRow*>(QStringLiteral("openai"));
    row->findChild<QLineEdit*>(QStringLiteral("draftField"))->setText(QStringLiteral("sk-typed"));
    row->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    return view;
}

// The Dashboard over a server in `state` and, when `busy`, a day of traffic in the meter.
enum class DashboardServer { stopped, running, failedLAN };
QWidget* dashboard(SceneContext& c, DashboardServer server, bool busy) {
    auto& controller = c.env.server();
    if (controller.state().kind == app::ServerController::State::Kind::running) {
        controller.toggle();
        test::spinUntil(
            [&] { return controller.state().kind == app::ServerController::State::Kind::stopped; });
    }
    resetKeys(c);
    auto& meter = *controller.usageMeter();
    meter.removeAllRecords();
    c.env.settings().setBindLAN(server == DashboardServer::failedLAN);
    if (server == DashboardServer::failedLAN) controller.start();
    if (server == DashboardServer::running) {
        c.env.settings().setServerPort(test::freeLoopbackPort());
        controller.start();
        test::spinUntil(
            [&] { return controller.state().kind == app::ServerController::State::Kind::running; });
    }
    if (busy) {
        (void)c.env.vault().setKey("sk-proj-8f2a9c1e", ProviderID::openai);
        const auto now = core::Clock::current().now();
        const std::array<ProviderID, 7> providers{
            ProviderID::anthropic, ProviderID::openai,   ProviderID::anthropic, ProviderID::gemini,
            ProviderID::openai,    ProviderID::deepseek, ProviderID::mistral};
        for (int i = 0; i < 240; ++i) {
            core::UsageRecord r;
            r.id = "00000000-0000-4000-8000-000000000000";
            r.date = now - std::chrono::seconds((i * 7919) % 840);
            r.provider = providers[static_cast<std::size_t>(i * i + i / 3) % providers.size()];
            r.namespacedModelID = std::string(core::rawValue(r.provider)) + "/model";
            r.usage = {1800 + 37 * i, 420 + 11 * i, std::nullopt};
            r.estimatedCost = 0.0021 * (1 + i % 5);
            r.status = i % 41 == 0 ? 502 : 200;
            meter.record(r);
        }
        meter.streamBegan();
    }
    auto* view = new ui::DashboardView(controller, c.env.vault(), c.env.localKeys(), c.env.settings());
    view->refreshTiles();
    if (busy) meter.streamEnded();
    return view;
}

// The Requests screen over a stopped server and, when `busy`, a log of successes and failures.
enum class RequestsShot { empty, busy, selectedHidden, selectedRevealed, filtered, longTexts };
QWidget* requests(SceneContext& c, RequestsShot shot) {
    auto& controller = c.env.server();
    if (controller.state().kind == app::ServerController::State::Kind::running) {
        controller.toggle();
        test::spinUntil(
            [&] { return controller.state().kind == app::ServerController::State::Kind::stopped; });
    }
    auto& log = *controller.requestLog();
    log.clear();
    c.env.settings().setLogBodiesRevealed(shot == RequestsShot::selectedRevealed);
    if (shot != RequestsShot::empty) {
        struct Row {
            ProviderID provider;
            const char* model;
            int status;
            bool streamed;
            bool estimated;
            double latency;
            std::optional<double> cost;
        };
        const std::array<Row, 9> rows{{
            {ProviderID::openai, "gpt-5.6-sol", 200, true, false, 2.41, 0.0184},
            {ProviderID::anthropic, "claude-opus-5", 200, false, false, 4.87, 0.1322},
            {ProviderID::gemini, "gemini-3-pro", 429, false, false, 0.32, std::nullopt},
            {ProviderID::deepseek, "deepseek-v4-flash", 200, true, true, 1.12, 0.0007},
            {ProviderID::mistral, "mistral-large-3", 200, false, false, 0.96, 0.0061},
            {ProviderID::openai, "gpt-5.6-mini", 502, true, false, 12.04, std::nullopt},
            {ProviderID::deepinfra, "meta-llama/Llama-4-Maverick-17B-128E-Instruct-FP8", 200, true, true, 3.3,
             0.012},
            {ProviderID::xai, "grok-5", 200, false, false, 1.78, 0.0425},
            {ProviderID::anthropic, "claude-haiku-5", 200, true, false, 0.84, 0.0031},
        }};
        const auto now = core::Clock::current().now();
        for (int i = 0; i < 36; ++i) {
            const Row& r = rows[static_cast<std::size_t>(i) % rows.size()];
            core::RequestLogEntry e;
            e.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            e.date = now - std::chrono::seconds(17 * (36 - i));
            e.provider = r.provider;
            e.namespacedModelID = std::string(core::rawValue(r.provider)) + "/" + r.model;
            e.status = r.status;
            e.streamed = r.streamed && r.status < 400;
            e.usageEstimated = r.estimated;
            e.latency = r.latency + 0.07 * (i % 5);
            if (e.streamed) e.upstreamTTFB = e.latency * 0.3;
            e.usage = {420 + 37 * i, r.status < 400 ? 180 + 11 * i : 0, std::nullopt};
            e.estimatedCost = r.cost;
            if (r.status >= 400)
                e.errorMessage = r.status == 429
                                     ? "Rate limit reached for requests; retry after 20 s."
                                     : "Upstream closed the connection before the response ended.";
            e.requestBody = core::RequestLogBody::ofBytes(
                R"({"model":")" + e.namespacedModelID +
                R"(","stream":true,"messages":[{"role":"user","content":"Summarise the release notes in three bullet points."}],"user":"session-7f3c9a1e2b4d8f6071a5c3e9d2b7f4a8c1e6d3b9a7f2c5e8d1b4a7c0f3e6d9b2a5c8f1e4d7"})");
            e.responseBody = core::RequestLogBody::plain(
                r.status < 400 ? "- Faster streaming start\n- Fallback chains per model\n- Request log export"
                               : "");
            log.append(std::move(e));
        }
    }
    if (shot == RequestsShot::longTexts) {
        // A model id and an upstream's message far wider than the window, in one run.
        core::RequestLogEntry e;
        e.id = "00000000-0000-4000-8000-200000000000";
        e.date = core::Clock::current().now();
        e.provider = ProviderID::together;
        e.namespacedModelID = "together/" + longText("VendorFinetune", 279);
        e.status = 404;
        e.latency = 0.41;
        e.errorMessage = "No endpoints found for " + longText("VendorFinetune", 288) + ".";
        e.requestBody = core::RequestLogBody::ofBytes(R"({"model":")" + e.namespacedModelID + R"("})");
        log.append(std::move(e));
    }
    auto* view = new ui::RequestsView(controller, c.env.settings());
    view->refreshLog();
    if (shot == RequestsShot::longTexts) view->toggleSelection(log.snapshot().entries.back()->id);
    if (shot == RequestsShot::selectedHidden || shot == RequestsShot::selectedRevealed)
        view->toggleSelection(log.snapshot().entries[27]->id);  // a streamed success
    if (shot == RequestsShot::filtered) {
        view->findChild<QCheckBox*>(QStringLiteral("errorsOnlyBox"))->setChecked(true);
        auto* provider = view->findChild<QComboBox*>(QStringLiteral("providerPicker"));
        provider->setCurrentIndex(provider->findText(QStringLiteral("OpenAI")));
        view->findChild<QLineEdit*>(QStringLiteral("filterField"))->setText(QStringLiteral("gpt"));
    }
    return view;
}

// The Playground with the server running, in one of its states.
Scene playground(const char* name, PlaygroundShot shot) {
    return {QString::fromLatin1(name), {1000, 720}, [shot](SceneContext& c) {
                return makePlaygroundScene(c, shot);
            }};
}

// What a Settings scene shows beside its pane.
enum class SettingsShot {
    plain,
    importError,       // the Advanced pane after a failed import
    appearanceFailed,  // the Appearance pane after a save failed (a folder in the lock file's place)
};

// The Settings window on tab `tab`. The login item lives in the scene's data folder, never the
// user's own.
Scene settings(const char* name, int tab, SettingsShot shot = SettingsShot::plain) {
    return {QString::fromLatin1(name),
            {ui::SettingsView::kWidth, ui::SettingsView::kHeight},
            [tab, shot](SceneContext& c) {
                const auto folder = c.env.routerConfig().persistence().rootDirectory();
                if (shot == SettingsShot::appearanceFailed) {
                    // The store keeps its error until its next save; the folder is whole again at once.
                    const auto lock = folder / core::DataFolderLock::kFileName;
                    std::filesystem::remove(lock);
                    std::filesystem::create_directory(lock);
                    c.env.appearance().save();
                    std::filesystem::remove(lock);
                }
                const auto entry = folder / "autostart" / app::LoginItem::kEntryFileName;
                auto* view = new ui::SettingsView(c.screen, app::LoginItem(entry, "/usr/bin/velmo-router"));
                view->setCurrentIndex(tab);
                if (shot == SettingsShot::importError) {
                    auto* advanced = view->findChild<ui::AdvancedSettings*>(QStringLiteral("advancedPane"));
                    advanced->setFileChoosers(nullptr, [] { return QStringLiteral("/nonexistent.json"); });
                    advanced->importConfig();
                }
                return view;
            }};
}

// A routing configuration with two favourites, a disabled model, two chains and two aliases.
void setModelsConfig(SceneContext& c) {
    core::RouterConfig config;
    config.favoriteIDs = {"anthropic/claude-opus-5", "openai/gpt-5.1"};
    config.disabledIDs = {"openai/gpt-4o"};
    config.fallbackChains = {{"openai/gpt-5.1", {"anthropic/claude-opus-5", "gemini/gemini-2.5-pro"}},
                             {"anthropic/claude-opus-5", {"openai/gpt-5.1"}}};
    config.aliases = {{"fast", "cerebras/gpt-oss-120b"}, {"smart", "anthropic/claude-opus-5"}};
    (void)c.env.routerConfig().setConfig(config);
}

// That configuration with routing entries as long as they come: a long alias naming a long target
// and a short one naming the catalog's longest id; the edited chain ends with the longest ids.
void setLongRoutingEntries(SceneContext& c) {
    setModelsConfig(c);
    auto& routing = c.env.routerConfig();
    const std::vector<std::string> longest = longestIDs(c.env.catalog(), 2);
    (void)routing.setAlias("long-context-reasoning-default", "together/deepseek-ai/DeepSeek-V4-Pro");
    (void)routing.setAlias("llama", longest.front());
    std::vector<std::string> chain = routing.config().fallbackChains.at("openai/gpt-5.1");
    chain.insert(chain.end(), longest.begin(), longest.end());
    (void)routing.setChain("openai/gpt-5.1", chain);
}

// The Models screen over that configuration.
ui::ModelsView* modelsView(SceneContext& c) {
    setModelsConfig(c);
    return new ui::ModelsView(c.env.catalog(), c.env.routerConfig(), c.env.server());
}

// Quit while changes wait for a folder another process holds: the routing configuration, the
// local keys and the keys of the three providers with the longest names. When the window goes, the
// changes are forgotten and the folder is freed, so no later scene sees them.
QWidget* quitWhileChangesWait(SceneContext& c) {
    auto held = std::make_shared<test::ForeignFolderLock>(c.env.routerConfig().persistence().rootDirectory());
    (void)c.env.routerConfig().setAlias("fast", "cerebras/gpt-oss-120b");
    (void)c.env.localKeys().create("Staging server");
    std::vector<ProviderID> providers = core::builtInProviders();
    std::stable_sort(providers.begin(), providers.end(), [](ProviderID a, ProviderID b) {
        return core::displayName(a).size() > core::displayName(b).size();
    });
    for (std::size_t i = 0; i < 3 && i < providers.size(); ++i)
        (void)c.env.vault().setKey("sk-waiting", providers[i]);
    auto* window = new ui::WaitingChangesWindow(c.env.waitingChanges());
    QObject::connect(window, &QObject::destroyed, [&changes = c.env.waitingChanges(), held] {
        changes.discard();
        held->release();
    });
    return window;
}

}  // namespace

std::vector<std::string> longestIDs(const core::ModelCatalog& catalog, std::size_t count) {
    std::vector<std::string> ids;
    for (const core::AIModel& m : catalog.all()) ids.push_back(m.namespacedID());
    std::stable_sort(ids.begin(), ids.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    ids.resize(std::min(count, ids.size()));
    return ids;
}

// Add a window or screen here, one line each: {"file-stem", {width, height}, builder}.
const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all{
        {QStringLiteral("gallery-tokens"), {1040, 1020}, [](SceneContext&) { return makeTokenGallery(); }},
        {QStringLiteral("gallery-components"),
         {1040, 900},
         [](SceneContext&) { return makeComponentGallery(); }},
        {QStringLiteral("gallery-symbols"), {1180, 960}, [](SceneContext&) { return makeSymbolGallery(); }},
        screen("screen-dashboard", app::AppSection::dashboard),
        screen("screen-models", app::AppSection::models),
        screen("screen-requests", app::AppSection::requests),
        screen("screen-keys", app::AppSection::keys),
        screen("screen-playground", app::AppSection::playground),
        screen("screen-docs", app::AppSection::docs),
        // The whole reference in one tall shot, and the screen when neither copy can be read.
        {QStringLiteral("screen-docs-reference"),
         {900, 10600},
         [](SceneContext& c) { return ui::makeScreen(app::AppSection::docs, c.screen); }},
        {QStringLiteral("screen-docs-unavailable"),
         {900, 700},
         [](SceneContext& c) {
             return new ui::DocsView(
                 c.screen.server, c.screen.settings,
                 {QStringLiteral(":/missing/API.md"), QStringLiteral("missing/docs/API.md")});
         }},
        mainWindow("Dashboard"),
        mainWindow("Models"),
        mainWindow("Requests"),
        mainWindow("Keys"),
        mainWindow("Playground"),
        mainWindow("Docs"),
        mainWindow("Dashboard", /*palette=*/true),
        {QStringLiteral("quit-changes-waiting"),
         {ui::WaitingChangesWindow::kWidth, 400},
         quitWhileChangesWait},
        {QStringLiteral("keys-provider-empty"),
         {900, 700},
         [](SceneContext& c) -> QWidget* {
             resetKeys(c);
             return keysView(c);
         }},
        {QStringLiteral("keys-provider-statuses"), {900, 700}, providerStatuses},
        {QStringLiteral("keys-provider-vault-error"), {900, 700}, providerVaultError},
        {QStringLiteral("keys-local-empty"), {900, 700}, localKeysEmpty},
        {QStringLiteral("keys-local-banner"), {900, 700}, localKeysWithBanner},
        {QStringLiteral("keys-local-long-name"), {900, 700}, localKeysLongName},
        // The Dashboard: refused LAN start, a busy day on a running server, a first run.
        {QStringLiteral("dashboard-failed"),
         {900, 900},
         [](SceneContext& c) { return dashboard(c, DashboardServer::failedLAN, false); }},
        {QStringLiteral("dashboard-busy-running"),
         {900, 1000},
         [](SceneContext& c) { return dashboard(c, DashboardServer::running, true); }},
        {QStringLiteral("dashboard-first-run"),
         {900, 900},
         [](SceneContext& c) { return dashboard(c, DashboardServer::stopped, false); }},
        // The Settings window, one pane each.
        settings("settings-server", 0),
        settings("settings-logging", 1),
        settings("settings-usage", 2),
        settings("settings-appearance", 3),
        settings("settings-appearance-save-failed", 3, SettingsShot::appearanceFailed),
        settings("settings-shortcuts", 4),
        settings("settings-advanced", 5),
        settings("settings-advanced-import-error", 5, SettingsShot::importError),
        {QStringLiteral("models-all"),
         {1000, 700},
         [](SceneContext& c) -> QWidget* {
             auto* view = modelsView(c);
             auto* list = view->findChild<ui::ModelListView*>(QStringLiteral("modelList"));
             list->setHoveredIndex(list->model()->index(1, 0));
             return view;
         }},
        {QStringLiteral("models-search"),
         {1000, 700},
         [](SceneContext& c) -> QWidget* {
             auto* view = modelsView(c);
             view->setSearch(QStringLiteral("gpt-4"));
             return view;
         }},
        {QStringLiteral("models-favourites"),
         {1000, 700},
         [](SceneContext& c) -> QWidget* {
             auto* view = modelsView(c);
             view->setProviderFilter(core::ProviderID::anthropic);
             return view;
         }},
        {QStringLiteral("models-aliases"),
         {560, 310},
         [](SceneContext& c) -> QWidget* {
             setLongRoutingEntries(c);
             auto* sheet = new ui::AliasEditor(c.env.routerConfig(), c.env.catalog());
             // The longest id chosen as the next target.
             auto* target = sheet->findChild<QComboBox*>(QStringLiteral("targetPicker"));
             target->setCurrentIndex(
                 target->findData(QString::fromStdString(longestIDs(c.env.catalog(), 1).front())));
             return sheet;
         }},
        {QStringLiteral("models-chain"),
         {560, 420},
         [](SceneContext& c) -> QWidget* {
             setLongRoutingEntries(c);
             auto* sheet = new ui::ChainEditor("openai/gpt-5.1", c.env.routerConfig(), c.env.catalog());
             // The longest id not in the chain chosen as the next fallback.
             (void)sheet->choose(QString::fromStdString(longestIDs(c.env.catalog(), 3).back()));
             return sheet;
         }},
        // Entries a person typed or imported, far wider than the sheet.
        {QStringLiteral("models-chain-long-texts"),
         {560, 420},
         [](SceneContext& c) -> QWidget* {
             setModelsConfig(c);
             auto& routing = c.env.routerConfig();
             (void)routing.setAlias(longText("TeamDefaultReasoningModel", 288),
                                    "together/" + longText("VendorFinetune", 279));
             (void)routing.setChain("openai/gpt-5.1", {"anthropic/claude-opus-5",
                                                       "together/" + longText("VendorFinetune", 279)});
             return new ui::ChainEditor("openai/gpt-5.1", routing, c.env.catalog());
         }},
        {QStringLiteral("models-aliases-long-texts"),
         {560, 310},
         [](SceneContext& c) -> QWidget* {
             setModelsConfig(c);
             (void)c.env.routerConfig().setAlias(longText("TeamDefaultReasoningModel", 288),
                                                 "together/" + longText("VendorFinetune", 279));
             return new ui::AliasEditor(c.env.routerConfig(), c.env.catalog());
         }},
        {QStringLiteral("models-chain-long"),
         {560, 440},
         [](SceneContext& c) -> QWidget* {
             // Longer than a request reads, so the sheet says so under the list.
             std::vector<std::string> chain;
             for (const core::AIModel& m : c.env.catalog().all())
                 if (m.provider != core::ProviderID::xai && chain.size() < core::kMaxTriedFallbacks + 2)
                     chain.push_back(m.namespacedID());
             (void)c.env.routerConfig().setChain("xai/grok-4.5", chain);
             return new ui::ChainEditor("xai/grok-4.5", c.env.routerConfig(), c.env.catalog());
         }},
        {QStringLiteral("requests-empty"),
         {1100, 700},
         [](SceneContext& c) { return requests(c, RequestsShot::empty); }},
        {QStringLiteral("requests-busy"),
         {1100, 700},
         [](SceneContext& c) { return requests(c, RequestsShot::busy); }},
        {QStringLiteral("requests-selected-hidden"),
         {1100, 700},
         [](SceneContext& c) { return requests(c, RequestsShot::selectedHidden); }},
        {QStringLiteral("requests-selected-revealed"),
         {1100, 700},
         [](SceneContext& c) { return requests(c, RequestsShot::selectedRevealed); }},
        {QStringLiteral("requests-long-texts"),
         {1100, 700},
         [](SceneContext& c) { return requests(c, RequestsShot::longTexts); }},
        {QStringLiteral("requests-filtered"),
         {1100, 700},
         [](SceneContext& c) { return requests(c, RequestsShot::filtered); }},
        // Last: these start the application's server, which the scenes above show stopped.
        playground("screen-playground-idle", PlaygroundShot::idle),
        playground("screen-playground-streamed", PlaygroundShot::streamed),
        playground("screen-playground-whole", PlaygroundShot::whole),
        playground("screen-playground-error", PlaygroundShot::error),
    };
    return all;
}

}  // namespace velmo::screenshots
