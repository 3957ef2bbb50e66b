/*
 * GoogleTest checks for the settings window: each test drives the SettingsView through child
 * widgets found by object name, then checks the widgets, the settings and stores behind them, and
 * the files they write. The fixture builds a TestEnvironment over a temporary folder and a view
 * whose login item points into that folder, so no test touches the real user setup. Tests click
 * switches, set text and emit editingFinished, or send keys, then read AppSettings, the router and
 * appearance stores, the usage meter, the request log, or the disk. Hooks on the advanced pane
 * (file choosers, a confirmer, a file manager bus) stand in for dialogs and the session bus so the
 * flows run unattended.
 */
#include "ui/settings/SettingsView.h"

#include "app/AppSettings.h"
#include "app/AppearanceStore.h"
#include "app/LoginItem.h"
#include "app/RouterConfigStore.h"
#include "app/SaveRetry.h"
#include "app/ServerController.h"
#include "core/PersistenceService.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "support/FolderLockFixtures.h"
#include "support/TempDir.h"
#include "ui/components/CopyField.h"
#include "ui/components/SegmentedControl.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/dashboard/ServerCard.h"
#include "ui/settings/AdvancedSettings.h"
#include "ui/settings/AppearanceSettings.h"
#include "ui/settings/ServerSettings.h"
#include "ui/settings/ShortcutsSettings.h"
#include "ui/settings/UsageSettings.h"
#include "ui/shell/CommandPaletteModel.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/PeerBus.h"
#include "ui/support/TestEnvironment.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDBusMessage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

using velmo::app::AppSettings;
using velmo::app::LoginItem;
using velmo::test::child;
using velmo::test::readAll;
using velmo::ui::AdvancedSettings;
using velmo::ui::AppearanceSettings;
using velmo::ui::SegmentedControl;
using velmo::ui::ServerSettings;
using velmo::ui::SettingsView;
using velmo::ui::ShortcutsSettings;
using velmo::ui::StoreErrorBanner;
using velmo::ui::SwitchToggle;
using velmo::ui::TokenLabel;
using velmo::ui::UsageSettings;
namespace fs = std::filesystem;

namespace {

// Members start in declaration order. m_context and m_autostart must come after m_env, and m_view
// after both, because each initializer reads the ones above it.
class SettingsViewTest : public ::testing::Test {
protected:
    velmo::test::TestEnvironment m_env;
    velmo::ui::ScreenContext m_context = m_env.context();
    // Keeps the autostart entry under the temporary folder, so the login switch writes a file the
    // test can look for and remove.
    fs::path m_autostart = m_env.dir.path() / "config" / "autostart" / "velmo-router.desktop";
    // Built for every test. Tests that need another login item assign a new view, which destroys
    // this one.
    std::unique_ptr<SettingsView> m_view = makeView(LoginItem(m_autostart, "/bin/velmo-router"));

    // Every view shares the one screen context. Only the login item varies between views.
    std::unique_ptr<SettingsView> makeView(const LoginItem& item) {
        return std::make_unique<SettingsView>(m_context, item);
    }
    AppSettings& settings() { return m_env.settings(); }
    velmo::app::RouterConfigStore& routerConfig() { return m_env.environment.routerConfig(); }
    // Looked up on each call, not cached, so after m_view is replaced these reach the new view's
    // panes.
    ServerSettings& server() { return *child<ServerSettings>(*m_view, "serverPane"); }
    AdvancedSettings& advanced() { return *child<AdvancedSettings>(*m_view, "advancedPane"); }

    // The ofstream is a temporary that flushes and closes at the end of the statement, so the file
    // is complete when its path is returned. Binary mode keeps the bytes exact, and an existing
    // file is overwritten.
    fs::path writeFile(const std::string& name, const std::string& text) {
        const fs::path file = m_env.dir.path() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // Only the second (open) chooser is set, so the import reads this path without a dialog. It
    // must be set before the click, which reads it.
    void importFrom(const fs::path& file) {
        advanced().setFileChoosers(nullptr, [file] { return QString::fromStdString(file.string()); });
        child<QPushButton>(advanced(), "importButton")->click();
    }
    // Mirror of importFrom: only the first (save) chooser is set, and it answers with the given
    // path.
    void exportTo(const fs::path& file) {
        advanced().setFileChoosers([file] { return QString::fromStdString(file.string()); }, nullptr);
        child<QPushButton>(advanced(), "exportButton")->click();
    }
};

// Tab order, titles, icons, fixed size and title are part of the window's layout.
TEST_F(SettingsViewTest, SixTabsInOrderWithTheirSymbolsAndFixedSize) {
    const QStringList titles{"Server", "Logging", "Usage & Pricing", "Appearance", "Shortcuts", "Advanced"};
    ASSERT_EQ(m_view->count(), titles.size());
    for (int i = 0; i < m_view->count(); ++i) {
        // "&&" shows as "&" (a single one would mark a mnemonic).
        EXPECT_EQ(m_view->tabText(i).replace("&&", "&"), titles[i]);
        EXPECT_FALSE(m_view->tabIcon(i).isNull());
    }
    // The window is a fixed 720 by 540.
    EXPECT_EQ(m_view->size(), QSize(720, 540));
    EXPECT_EQ(m_view->windowTitle(), "Settings");
}

// Defaults are shown without being written; a key appears only once the user changes that value.
TEST_F(SettingsViewTest, FreshInstallShowsDefaultsAndWritesNoKey) {
    EXPECT_EQ(child<QLineEdit>(server(), "portField")->text(), "8787");
    EXPECT_EQ(child<QComboBox>(server(), "bindPicker")->currentIndex(), 0);
    EXPECT_FALSE(child<SwitchToggle>(server(), "autoStartSwitch")->isChecked());
    EXPECT_TRUE(child<SwitchToggle>(server(), "keepServingSwitch")->isChecked());
    EXPECT_TRUE(child<SwitchToggle>(server(), "menuBarExtraSwitch")->isChecked());
    EXPECT_FALSE(child<SwitchToggle>(server(), "launchAtLoginSwitch")->isChecked());
    EXPECT_FALSE(child<SwitchToggle>(*m_view, "revealSwitch")->isChecked());
    // None of the five server keys exist yet, so the values shown above come from defaults rather
    // than the file.
    for (const char* key : {AppSettings::kServerPort, AppSettings::kBindLAN, AppSettings::kAutoStartServer,
                            AppSettings::kKeepServingWhenClosed, AppSettings::kMenuBarExtraEnabled})
        EXPECT_FALSE(settings().contains(key)) << key;

    // keepServing starts on, so a click turns it off and stores the key with the value false.
    child<SwitchToggle>(server(), "keepServingSwitch")->click();
    EXPECT_TRUE(settings().contains(AppSettings::kKeepServingWhenClosed));
    EXPECT_FALSE(settings().keepServingWhenClosed());
    child<SwitchToggle>(server(), "menuBarExtraSwitch")->click();
    EXPECT_FALSE(settings().menuBarExtraEnabled());
    child<SwitchToggle>(server(), "autoStartSwitch")->click();
    EXPECT_TRUE(settings().autoStartServer());
    // Emitting activated by hand acts as a user pick; setCurrentIndex would not emit it. Index 1
    // is the LAN choice, as bindLAN() confirms.
    child<QComboBox>(server(), "bindPicker")->activated(1);
    EXPECT_TRUE(settings().bindLAN());
    // A change made elsewhere (the tray) shows in the pane.
    settings().setMenuBarExtraEnabled(true);
    EXPECT_TRUE(child<SwitchToggle>(server(), "menuBarExtraSwitch")->isChecked());
}

// Rows run in order and depend on each other. After "9000" is stored, "abc" and "" are not
// integers, so the stored port stays 9000 and the field shows "9000" again. "70000" is stored as
// typed; the pane does not limit it to a port range.
TEST_F(SettingsViewTest, PortFieldStoresIntegersAndRevertsOtherText) {
    QLineEdit* field = child<QLineEdit>(server(), "portField");
    const struct {
        const char* typed;
        std::int64_t stored;
        const char* shown;
    } cases[] = {
        {"9000", 9000, "9000"}, {"abc", 9000, "9000"}, {"", 9000, "9000"}, {"70000", 70000, "70000"}};
    for (const auto& c : cases) {
        field->setText(c.typed);
        // setText does not emit editingFinished, and the pane reacts to that signal, so it is
        // emitted by hand.
        emit field->editingFinished();
        EXPECT_EQ(settings().serverPort(), c.stored) << c.typed;
        EXPECT_EQ(field->text(), c.shown) << c.typed;
    }
}

// A port change saved while the server runs does not move it. The card title, the endpoint field
// and the palette all keep showing the port actually bound.
TEST_F(SettingsViewTest, ANewPortWhileRunningLeavesEveryStatusOnTheBoundPort) {
    auto& controller = m_env.environment.server();
    // A free loopback port lets start() bind. It is set on the controller directly, not through
    // settings, so the saved port and the bound port can differ.
    const int bound = velmo::test::freeLoopbackPort();
    controller.setPort(bound);
    // The card and palette exist before start() so they follow the controller's state from the
    // start.
    velmo::ui::ServerCard card(controller, m_env.environment.localKeys(), settings());
    const velmo::ui::CommandPaletteModel palette(controller, m_env.environment.catalog(), settings(),
                                                 [](const QString&) {});
    controller.start();
    // spinUntil runs the event loop until the server reports running, since start() completes
    // asynchronously.
    ASSERT_TRUE(velmo::test::spinUntil(
        [&] { return controller.state().kind == velmo::app::ServerController::State::Kind::running; }));

    child<QLineEdit>(server(), "portField")->setText("9000");
    emit child<QLineEdit>(server(), "portField")->editingFinished();
    EXPECT_EQ(settings().serverPort(), 9000);
    EXPECT_EQ(controller.state().port, bound);

    const QString boundText = QString::number(bound);
    EXPECT_EQ(card.titleText(), "Running on :" + boundText);
    QStringList endpoints;
    // Only fields starting with the local URL count. Joining them with spaces makes an extra
    // endpoint fail the comparison.
    for (const velmo::ui::CopyField* field : card.findChildren<velmo::ui::CopyField*>())
        if (field->value().startsWith("http://localhost:")) endpoints << field->value();
    EXPECT_EQ(endpoints.join(" ").toStdString(), ("http://localhost:" + boundText + "/v1").toStdString());
    // The palette's first action carries the port in its subtitle, for example "Port 50123" when
    // 50123 is bound.
    EXPECT_EQ(palette.actions().front().subtitle.toStdString(), ("Port " + boundText).toStdString());
}

// The switch writes or removes the autostart entry on disk, and a new view reads its state from
// that file.
TEST_F(SettingsViewTest, LoginItemSwitchRegistersAndUnregisters) {
    SwitchToggle* toggle = child<SwitchToggle>(server(), "launchAtLoginSwitch");
    toggle->click();
    // Registering creates the .desktop file at the fixture's autostart path.
    EXPECT_TRUE(fs::is_regular_file(m_autostart));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(child<TokenLabel>(server(), "loginItemError")->isHidden());
    // A new pane reads the real state.
    m_view = makeView(LoginItem(m_autostart, "/bin/velmo-router"));
    EXPECT_TRUE(child<SwitchToggle>(server(), "launchAtLoginSwitch")->isChecked());
    child<SwitchToggle>(server(), "launchAtLoginSwitch")->click();
    // Turning the switch off deletes the entry rather than leaving a disabled one.
    EXPECT_FALSE(fs::exists(m_autostart));
    EXPECT_FALSE(child<SwitchToggle>(server(), "launchAtLoginSwitch")->isChecked());
}

// A regular file stands where the autostart folder's parent should be, so no folder can be created
// under it.
TEST_F(SettingsViewTest, FailedRegistrationRevertsTheSwitchOnceAndSaysWhy) {
    // The autostart folder's parent is a file: the entry can never be written.
    const fs::path blocker = writeFile("blocker", "x");
    m_view = makeView(LoginItem(blocker / "autostart" / "velmo-router.desktop", "/bin/velmo-router"));
    SwitchToggle* toggle = child<SwitchToggle>(server(), "launchAtLoginSwitch");
    int toggles = 0;
    QObject::connect(toggle, &SwitchToggle::toggled, [&toggles] { ++toggles; });
    // The click asks the login item to register, which fails, so the pane puts the switch back and
    // shows the error label.
    toggle->click();
    EXPECT_EQ(toggles, 1);  // the user's click only: setting it back runs no handler
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(child<TokenLabel>(server(), "loginItemError")->isHidden());
    EXPECT_TRUE(child<TokenLabel>(server(), "loginItemError")
                    ->text()
                    .contains("could not be added to the login items"));
    // The failed attempt leaves the blocking file in place rather than replacing it with a folder.
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

// Revealing log bodies is held in memory for this run only and is never written to the settings
// file.
TEST_F(SettingsViewTest, RevealSwitchLastsForThisSessionOnly) {
    child<SwitchToggle>(*m_view, "revealSwitch")->click();
    EXPECT_TRUE(settings().logBodiesRevealed());
    // A later launch: a new settings object over the same file.
    AppSettings relaunched(settings().fileName());
    EXPECT_FALSE(relaunched.logBodiesRevealed());
    EXPECT_FALSE(relaunched.contains(AppSettings::kLogBodiesRevealed));
}

// The note counts the catalog's models (170 here). The reset asks first, and on Reset it empties
// the meter and the log but leaves open streams counted.
TEST_F(SettingsViewTest, UsageNoteCountsTheCatalogAndResetEmptiesMeterAndLogButKeepsStreams) {
    UsageSettings& usage = *child<UsageSettings>(*m_view, "usagePane");
    EXPECT_EQ(child<TokenLabel>(usage, "pricingNote")->text(),
              "Costs are estimated from the catalog's per-model pricing (170 models). Usage counters reset "
              "daily at "
              "midnight.");
    auto& meter = *m_env.environment.server().usageMeter();
    auto& log = *m_env.environment.server().requestLog();
    // One usage record, one open stream and one log entry, so both the cancelled and the confirmed
    // reset have something to clear.
    meter.record(velmo::core::UsageRecord{});
    meter.streamBegan();
    log.append(velmo::core::RequestLogEntry{});
    // Taken before the reset so the test can check that clearing bumps the revision exactly once,
    // not once per entry.
    const auto revision = log.revision();

    child<QPushButton>(usage, "resetButton")->click();
    // The box is found after click() has returned, so it is shown without blocking the test and
    // can be answered through its buttons.
    auto* confirmation = child<QMessageBox>(usage, "resetConfirmation");
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), "Clear all recorded usage and the request log?");
    // Cancel keeps the one record and the one entry.
    confirmation->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(meter.records().size(), 1u);
    EXPECT_EQ(log.entries().size(), 1u);

    child<QPushButton>(usage, "resetButton")->click();
    confirmation = child<QMessageBox>(usage, "resetConfirmation");
    ASSERT_NE(confirmation, nullptr);
    QAbstractButton* resetAction = nullptr;
    // Reset is located by its text because it is not the box's Cancel button.
    for (QAbstractButton* b : confirmation->buttons())
        if (b->text() == "Reset") resetAction = b;
    ASSERT_NE(resetAction, nullptr);
    resetAction->click();
    EXPECT_TRUE(meter.records().empty());
    EXPECT_TRUE(log.entries().empty());
    // One bump tells views that follow the log that it changed.
    EXPECT_EQ(log.revision(), revision + 1);
    // The stream begun above is still counted, so a request in flight is not forgotten by the
    // reset.
    EXPECT_EQ(meter.activeStreams(), 1);
}

// Slider positions are twice the font size in points: the minimum 24 gives 12.0pt, and a store
// value of 15.5 moves the slider to 31. Each control writes the store at once, and the store's own
// changes flow back into the pane.
TEST_F(SettingsViewTest, AppearanceControlsAreBoundToTheStore) {
    AppearanceSettings& pane = *child<AppearanceSettings>(*m_view, "appearancePane");
    auto& store = m_env.environment.appearance();
    EXPECT_EQ(child<SegmentedControl>(pane, "themePicker")->titles(),
              QStringList({"System", "Light", "Dark"}));
    ASSERT_EQ(child<QComboBox>(pane, "accentPicker")->count(), 6);
    EXPECT_EQ(child<QComboBox>(pane, "accentPicker")->itemText(0), "Signal Cyan");
    EXPECT_EQ(child<TokenLabel>(pane, "fontSizeLabel")->text(), "Font size: 13.0pt");

    child<QSlider>(pane, "fontSizeSlider")->setValue(child<QSlider>(pane, "fontSizeSlider")->minimum());
    EXPECT_EQ(store.fontSize(), 12.0);
    EXPECT_EQ(child<TokenLabel>(pane, "fontSizeLabel")->text(), "Font size: 12.0pt");
    child<SegmentedControl>(pane, "themePicker")->setCurrentIndex(2);
    EXPECT_EQ(store.themeMode(), velmo::core::ThemeMode::dark);
    child<QComboBox>(pane, "accentPicker")->activated(5);
    EXPECT_EQ(store.accent(), velmo::core::AccentChoice::copper);
    // Read straight from disk to show the accent change was saved, not only held in memory.
    const auto file = store.persistence().fileURL(velmo::core::PersistenceService::kAppearanceFile);
    const auto saved = boost::json::parse(readAll(file)).as_object();
    EXPECT_EQ(saved.at("accent").as_string(), "copper");
    // A change made elsewhere shows in the pane.
    store.setFontSize(15.5);
    EXPECT_EQ(child<QSlider>(pane, "fontSizeSlider")->value(), 31);
    EXPECT_EQ(child<TokenLabel>(pane, "fontSizeLabel")->text(), "Font size: 15.5pt");
}

// Another process (an import, say) holds the data folder's lock: a change in the window never waits
// for it. The window keeps answering, says the change is not saved yet (in a banner across the
// pane, the sign beside the text's first line, as tall as the text), and saves it once the folder
// is free.
TEST_F(SettingsViewTest, AChangeWhileAnotherProcessHoldsTheFolderKeepsTheWindowAnsweringAndIsSavedLater) {
    // The pane must stay responsive while the folder is locked by another process, keep the change
    // in memory, say it is waiting, and write it once the lock goes.
    AppearanceSettings& pane = *child<AppearanceSettings>(*m_view, "appearancePane");
    auto& store = m_env.environment.appearance();
    const fs::path folder = store.persistence().rootDirectory();
    const fs::path file = store.persistence().fileURL(velmo::core::PersistenceService::kAppearanceFile);
    auto* banner = child<StoreErrorBanner>(pane, "errorBanner");
    auto* slider = child<QSlider>(pane, "fontSizeSlider");
    EXPECT_TRUE(banner->isHidden());
    // The pane is made current and shown so the banner gets a real size that the geometry checks
    // below can measure.
    m_view->setCurrentIndex(m_view->indexOf(&pane));
    m_view->show();

    // Stands for another process holding the folder's lock. held() confirms the lock was taken
    // before anything is changed.
    velmo::test::ForeignFolderLock held(folder);
    ASSERT_TRUE(held.held());
    // One Right key step is half a point: 13.0 becomes 13.5 in the store even though nothing can
    // be saved.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(store.fontSize(), 13.5);
    bool answered = false;
    // A zero-delay timer firing proves the event loop still runs, so the save did not block the
    // window while waiting for the lock.
    QTimer::singleShot(0, &pane, [&answered] { answered = true; });
    ASSERT_TRUE(velmo::test::spinUntil([&answered] { return answered; }));
    QTest::keyClick(slider, Qt::Key_Right);
    // A second step gives 14.0, the value that must reach the file once the lock is gone.
    EXPECT_EQ(store.fontSize(), 14.0);
    EXPECT_EQ(child<TokenLabel>(pane, "fontSizeLabel")->text(), "Font size: 14.0pt");
    EXPECT_EQ(banner->message().toStdString(), velmo::app::SaveRetry::waitingMessage(folder));
    // Lets the layout apply the banner's geometry before its sizes are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(banner->width(), pane.layout()->contentsRect().width());
    auto* sign = banner->findChild<velmo::ui::SymbolView*>();
    auto* text = banner->findChild<QLabel*>();
    ASSERT_TRUE(sign && text);
    EXPECT_EQ(sign->y(), text->y());
    EXPECT_EQ(sign->height(), text->fontMetrics().lineSpacing());
    // The banner is the wrapped text's height plus 10 pixels above and 10 below.
    EXPECT_EQ(banner->height(), text->heightForWidth(text->width()) + 2 * 10);
    EXPECT_TRUE(held.held());
    // The lock is still held and no appearance file exists yet, so nothing was written past the
    // lock.
    EXPECT_FALSE(fs::exists(file));

    held.release();
    // The banner clears only when the postponed save goes through.
    ASSERT_TRUE(velmo::test::spinUntil([banner] { return banner->message().isEmpty(); }));
    // The file holds the latest value, 14.0, not the 13.5 that was current when the first save was
    // postponed.
    EXPECT_EQ(boost::json::parse(readAll(file)).as_object().at("fontSize").to_number<double>(), 14.0);
}

// Three kinds of change (an alias, a favorite, a fallback chain) survive export, a reset to an
// empty configuration, and import.
TEST_F(SettingsViewTest, ExportImportRoundTripGivesTheSameConfiguration) {
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-4o-mini"));
    ASSERT_TRUE(routerConfig().toggleFavorite("openai/gpt-4o"));
    ASSERT_TRUE(routerConfig().setChain("openai/gpt-4o", {"anthropic/claude-sonnet"}));
    const auto before = routerConfig().config();
    const fs::path file = m_env.dir.path() / "export.json";
    exportTo(file);
    EXPECT_TRUE(child<TokenLabel>(advanced(), "exportError")->isHidden());
    // The file holds exactly what exportData() produces, byte for byte.
    EXPECT_EQ(readAll(file), routerConfig().exportData().value());

    // Emptied first, so a match afterwards can only come from the import.
    ASSERT_TRUE(routerConfig().setConfig({}));
    importFrom(file);
    EXPECT_TRUE(child<TokenLabel>(advanced(), "importError")->isHidden());
    EXPECT_EQ(routerConfig().config(), before);
}

// Every bad file leaves the configuration as it was and shows one fixed message. The rows cover
// text that is not JSON, a missing key, a null where a list belongs, and a top-level array.
TEST_F(SettingsViewTest, BadImportsChangeNothingAndShowWhy) {
    ASSERT_TRUE(routerConfig().setAlias("fast", "openai/gpt-4o-mini"));
    const auto before = routerConfig().config();
    const std::string valid = routerConfig().exportData().value();
    const std::string invalid = "Not a valid Velmo Router config file.";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not-json.json", "{ not json"},
        {"missing-key.json", R"({"aliases":{},"fallbackChains":{},"disabledIDs":[]})"},
        {"null.json", R"({"aliases":{},"fallbackChains":{},"disabledIDs":[],"favoriteIDs":null})"},
        {"array.json", "[]"},
    };
    // Each row starts from the same configuration, since a failed import changes nothing, so the
    // rows do not depend on their order.
    for (const auto& c : cases) {
        importFrom(writeFile(c.name, c.text));
        EXPECT_EQ(routerConfig().config(), before) << c.name;
        EXPECT_FALSE(child<TokenLabel>(advanced(), "importError")->isHidden()) << c.name;
        EXPECT_EQ(child<TokenLabel>(advanced(), "importError")->text().toStdString(), invalid) << c.name;
    }
    // A path that does not exist gets the same message as a malformed file.
    importFrom(m_env.dir.path() / "no-such-file.json");
    EXPECT_EQ(child<TokenLabel>(advanced(), "importError")->text().toStdString(), invalid);

    // Too large: refused before it is read, with the reason.
    importFrom(writeFile("huge.json", std::string(velmo::ui::AdvancedSettings::kMaxImportBytes + 1, ' ')));
    EXPECT_TRUE(child<TokenLabel>(advanced(), "importError")->text().contains("larger than 4 MB"));
    EXPECT_EQ(routerConfig().config(), before);

    // A cancelled import keeps the error; a good one clears it.
    advanced().setFileChoosers(nullptr, [] { return QString(); });
    child<QPushButton>(advanced(), "importButton")->click();
    EXPECT_FALSE(child<TokenLabel>(advanced(), "importError")->isHidden());
    importFrom(writeFile("good.json", valid));
    EXPECT_TRUE(child<TokenLabel>(advanced(), "importError")->isHidden());
}

// A failed export shows its own error, leaves any earlier export intact, and a later good export
// clears the error.
TEST_F(SettingsViewTest, FailedExportIsShownAndLeavesTheOlderFileWhole) {
    const fs::path blocker = writeFile("blocker", "x");
    // The parent of the target is a regular file, so the export cannot create its file.
    exportTo(blocker / "export.json");
    EXPECT_FALSE(child<TokenLabel>(advanced(), "exportError")->isHidden());
    EXPECT_TRUE(child<TokenLabel>(advanced(), "exportError")->text().contains("could not be exported"));
    // Export failures use their own label; the import label stays hidden.
    EXPECT_TRUE(child<TokenLabel>(advanced(), "importError")->isHidden());

    // An older good export in a folder that can no longer be written stays as it was.
    const fs::path folder = m_env.dir.path() / "exports";
    fs::create_directory(folder);
    const fs::path file = folder / "config.json";
    exportTo(file);
    const std::string older = readAll(file);
    ASSERT_TRUE(routerConfig().setAlias("other", "openai/gpt-4o"));
    // The folder now allows reading and listing but no new entries. The file itself stays
    // writable, so the failure expected below shows the export needs a new entry in the folder
    // rather than writing over the file in place.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    exportTo(file);
    // Permissions come back before any check, so the temporary folder can be cleaned up whatever
    // the results.
    fs::permissions(folder, fs::perms::owner_all);
    // Root ignores permission bits, so the export may succeed there and these checks would not
    // hold.
    if (::geteuid() != 0) {
        EXPECT_FALSE(child<TokenLabel>(advanced(), "exportError")->isHidden());
        EXPECT_EQ(readAll(file), older);
    }
    // With the folder writable again, the export succeeds, clears the error and writes the added
    // alias.
    exportTo(file);
    EXPECT_TRUE(child<TokenLabel>(advanced(), "exportError")->isHidden());
    EXPECT_NE(readAll(file), older);
}

// When the stored configuration cannot be loaded, export is refused outright. Import asks before
// it moves the damaged file aside, and does nothing if the answer is no.
TEST_F(SettingsViewTest, ADamagedConfigIsNotExportedAndAConfirmedImportReplacesIt) {
    const fs::path configFile =
        routerConfig().persistence().fileURL(velmo::core::PersistenceService::kRouterConfigFile);
    const std::string damaged = R"({"aliases":{"fast":)";
    writeFile("damaged.json", damaged);
    // overwrite_existing is needed because the store has already written its file.
    fs::copy_file(m_env.dir.path() / "damaged.json", configFile, fs::copy_options::overwrite_existing);
    // reload() returns false on the truncated JSON, leaving the store marked damaged.
    ASSERT_FALSE(routerConfig().reload());

    // Export: refused with the reason, before any file is asked for.
    int asked = 0;
    advanced().setFileChoosers(
        [&] {
            ++asked;
            return QString::fromStdString((m_env.dir.path() / "export.json").string());
        },
        nullptr);
    child<QPushButton>(advanced(), "exportButton")->click();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(fs::exists(m_env.dir.path() / "export.json"));
    EXPECT_FALSE(child<TokenLabel>(advanced(), "exportError")->isHidden());
    EXPECT_TRUE(child<TokenLabel>(advanced(), "exportError")->text().contains("not exported"));

    // Import: the user is asked first; declining changes nothing.
    velmo::core::RouterConfig wanted;
    wanted.setAlias("quick", "openai/gpt-4o-mini");
    const fs::path good = writeFile("good.json", velmo::core::exportRouterConfig(wanted));
    QStringList questions;
    advanced().setConfirmer([&](const QString& question) {
        questions << question;
        return false;
    });
    importFrom(good);
    ASSERT_EQ(questions.size(), 1);
    // The question names the backup file the damaged configuration would be moved to.
    EXPECT_TRUE(questions[0].contains("router-config.json.damaged-"));
    // Declining leaves the damaged bytes on disk untouched.
    EXPECT_EQ(readAll(configFile), damaged);

    // Agreeing moves the damaged file aside and imports.
    advanced().setConfirmer([](const QString&) { return true; });
    importFrom(good);
    EXPECT_TRUE(child<TokenLabel>(advanced(), "importError")->isHidden());
    EXPECT_EQ(routerConfig().config(), wanted);
    // Loaded straight from the file, so the import was saved and not only applied in memory.
    EXPECT_EQ(velmo::core::loadRouterConfig(configFile).value(), wanted);
    std::vector<std::string> kept;
    // Exactly one backup sits beside the configuration file, and it holds the damaged bytes.
    for (const auto& entry : fs::directory_iterator(configFile.parent_path()))
        if (entry.path().filename().string().starts_with("router-config.json.damaged-"))
            kept.push_back(readAll(entry.path()));
    EXPECT_EQ(kept, std::vector<std::string>{damaged});

    // The configuration is whole again: export works and nothing more is asked.
    child<QPushButton>(advanced(), "exportButton")->click();
    // The chooser is asked now, so the export went ahead.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(child<TokenLabel>(advanced(), "exportError")->isHidden());
    importFrom(good);
    EXPECT_EQ(questions.size(), 1);
}

// The reveal button asks a file manager to show the data folder selected in its parent; where none
// answers (no bus, no such service, an error) it opens the folder itself.
TEST_F(SettingsViewTest, RevealShowsTheDataFolderInTheFileManagerElseOpensIt) {
    // The URL form of the data folder is what both the bus call and the fallback open must carry.
    const QString folder = QString::fromStdString(routerConfig().persistence().rootDirectory().string());
    const QUrl folderURL = QUrl::fromLocalFile(folder);
    enum class FileManager { answers, fails, absent, noBus };
    // noBus runs first because the view persists across iterations. Once a later case has set a
    // bus, the pane keeps it, and the no-bus path could no longer be tested.
    for (const FileManager fileManager :
         {FileManager::noBus, FileManager::answers, FileManager::fails, FileManager::absent}) {
        SCOPED_TRACE(static_cast<int>(fileManager));
        // Records the file URLs the pane asks the desktop to open, so the fallback can be seen
        // without opening anything.
        velmo::test::OpenedURLs opened(QStringLiteral("file"));
        velmo::test::PeerBus bus;
        ASSERT_TRUE(bus.connected());
        // Only the absent case leaves the file manager object unregistered, so the call finds no
        // service there.
        if (fileManager != FileManager::absent) bus.serve(QStringLiteral("/org/freedesktop/FileManager1"));
        // First the test environment's own session bus, which cannot connect.
        if (fileManager != FileManager::noBus) advanced().setFileManagerBus(bus.client());
        child<QPushButton>(advanced(), "revealButton")->click();

        if (fileManager == FileManager::answers || fileManager == FileManager::fails) {
            ASSERT_TRUE(velmo::test::spinUntil([&] { return bus.calls().size() == 1; }));
            const QDBusMessage call = bus.calls()[0];
            EXPECT_EQ(call.interface(), "org.freedesktop.FileManager1");
            EXPECT_EQ(call.member(), "ShowItems");
            // ShowItems takes the list of item URIs and a startup id, which is left empty here.
            EXPECT_EQ(call.arguments(), (QVariantList{QStringList{folderURL.toString()}, QString()}));
            EXPECT_TRUE(opened.urls().empty());  // nothing opened while the file manager is asked
            if (fileManager == FileManager::answers) {
                // An empty reply counts as success.
                bus.reply(call, {});
                // An answered call opens nothing: give a wrong fallback time to show.
                velmo::test::spinUntil([] { return false; }, std::chrono::milliseconds(200));
                EXPECT_TRUE(opened.urls().empty());
                continue;
            }
            // An error reply must lead to the same fallback as a missing service.
            bus.replyError(call, QStringLiteral("org.freedesktop.DBus.Error.Failed"));
        }
        ASSERT_TRUE(velmo::test::spinUntil([&] { return !opened.urls().empty(); }));
        // Exactly one open of the folder itself, not its parent or the item's URI.
        EXPECT_EQ(opened.urls(), std::vector<QUrl>{folderURL});
    }
}

// Labels alternate between key and description, in display order.
TEST_F(SettingsViewTest, ShortcutsListEveryRowInOrder) {
    QStringList texts;
    for (const TokenLabel* label :
         child<ShortcutsSettings>(*m_view, "shortcutsPane")->findChildren<TokenLabel*>())
        texts << label->text();
    EXPECT_EQ(texts, QStringList({"Ctrl+R", "Start / stop the server", "Ctrl+1\u20136", "Switch sections",
                                  "Ctrl+Shift+C", "Copy endpoint URL", "Ctrl+K", "Command palette", "Ctrl+F",
                                  "Filter requests", "Ctrl+Return", "Send in Playground"}));
}

}  // namespace

// The window closes with Escape and Ctrl+W, from wherever the focus is in it, as a dialog does;
// the pickers are read by their names ("Bind", "Accent"), not by their choices.
TEST_F(SettingsViewTest, EscapeAndCtrlWCloseTheWindowAndPickersReadByName) {
    // Each key is tried from every focusable widget on every tab and from the tab bar, since a
    // child that eats the key would keep the window open.
    const struct {
        const char* what;
        QKeyCombination key;
    } cases[] = {{"Escape", QKeyCombination(Qt::Key_Escape)},
                 {"Ctrl+W", QKeyCombination(Qt::ControlModifier, Qt::Key_W)}};
    // show() makes the window visible to Qt without mapping it on screen, so isVisible() changes
    // and nothing flashes.
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    for (int tab = 0; tab < m_view->count(); ++tab) {
        m_view->setCurrentIndex(tab);
        m_view->show();
        QList<QWidget*> stops;
        // Collected after show(), so only widgets on the current tab count as visible stops.
        for (QWidget* w : m_view->currentWidget()->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) stops << w;
        stops << m_view->tabBar();
        for (QWidget* stop : stops) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + " on " + stop->metaObject()->className() + " \"" +
                             stop->objectName().toStdString() + "\" in tab " + std::to_string(tab));
                // Shown again each time because the previous key hid the window.
                m_view->show();
                // The key reaches the focused widget only in the active window.
                QApplication::setActiveWindow(m_view.get());
                stop->setFocus(Qt::TabFocusReason);
                QTest::keyClick(stop, c.key.key(), c.key.keyboardModifiers());
                EXPECT_FALSE(m_view->isVisible());
            }
        }
    }

    // The accessible name comes from the picker's label text, and the value is the current choice.
    for (const auto& [pane, picker, name] : {std::tuple{"serverPane", "bindPicker", "Bind"},
                                             std::tuple{"appearancePane", "accentPicker", "Accent"}}) {
        auto* combo = child<QComboBox>(*child<QWidget>(*m_view, pane), picker);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::ComboBox);
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromLatin1(name));
        EXPECT_EQ(node->text(QAccessible::Value), combo->currentText());
        // A combo box exposes its list of choices as its only child.
        EXPECT_EQ(node->childCount(), 1);  // the list of choices
    }
}

// Escape with a picker's list open closes the list alone; the next Escape closes the window. The
// keys go through the window system, as a person's do: the window's Escape once took the key from
// the open list and closed the window.
TEST_F(SettingsViewTest, EscapeClosesAnOpenListBeforeTheWindow) {
    // Tab indexes 0 and 3 are the server and appearance panes, matching the tab order checked
    // above.
    for (const auto& [tab, pane, picker] :
         {std::tuple{0, "serverPane", "bindPicker"}, std::tuple{3, "appearancePane", "accentPicker"}}) {
        SCOPED_TRACE(picker);
        m_view->setCurrentIndex(tab);
        m_view->show();
        // Keys are sent through the window system, so the window must be exposed before they can
        // arrive.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        QApplication::setActiveWindow(m_view.get());
        auto* combo = child<QComboBox>(*child<QWidget>(*m_view, pane), picker);
        const int choice = combo->currentIndex();
        combo->setFocus(Qt::TabFocusReason);
        combo->showPopup();
        ASSERT_TRUE(combo->view()->isVisible());
        // Moves the highlight in the open list without choosing anything, so a later index change
        // would mean Escape committed it.
        QTest::keyClick(combo->view(), Qt::Key_Down);  // another item highlighted, not chosen
        // Sent to the popup's own window, as a person's key would reach it while the list is open.
        QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
        QTest::qWait(50);  // the list may fade out
        EXPECT_FALSE(combo->view()->isVisible());
        EXPECT_TRUE(m_view->isVisible());
        // Escape discards the highlight, keeps the original choice, and gives focus back to the
        // combo box.
        EXPECT_EQ(combo->currentIndex(), choice);
        EXPECT_EQ(m_view->focusWidget(), combo);
        // With the list closed, the same key now reaches the window and closes it.
        QTest::keyClick(m_view->windowHandle(), Qt::Key_Escape);
        EXPECT_FALSE(m_view->isVisible());
    }
}
